#include "widgets/reading_order.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace {

// Held by the container as a child object, so that it goes with it.
class ReadingOrder : public QObject {
public:
    explicit ReadingOrder(QWidget* container) : QObject(container) { setObjectName(kName); }

    static inline const QString kName = QStringLiteral("ploketa_readingOrder");

    // The order `container` holds, if any.
    static ReadingOrder* of(const QObject* container) {
        return dynamic_cast<ReadingOrder*>(
            container->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
    }

    void set(const QList<QWidget*>& order) {
        order_.clear();
        for (QWidget* w : order) {
            order_.append(w);
        }
    }

    [[nodiscard]] QList<QWidget*> widgets() const {
        QList<QWidget*> present;
        for (const QPointer<QWidget>& w : order_) {
            if (w) {
                present.append(w.data());
            }
        }
        return present;
    }

private:
    QList<QPointer<QWidget>> order_;
};

// A plain widget's interface, but with its children in the reading order.
class ReadingOrderAccessible : public QAccessibleWidget {
public:
    ReadingOrderAccessible(QWidget* container, const ReadingOrder* order)
        : QAccessibleWidget(container), order_(order) {}

    int childCount() const override { return static_cast<int>(children().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> list = children();
        return index >= 0 && index < list.size()
                   ? QAccessible::queryAccessibleInterface(list.at(index))
                   : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        return static_cast<int>(children().indexOf(qobject_cast<QWidget*>(child->object())));
    }

private:
    [[nodiscard]] QList<QWidget*> children() const {
        return order_ ? order_->widgets() : QList<QWidget*>();
    }

    QPointer<const ReadingOrder> order_;
};

QAccessibleInterface* readingOrderAccessible(const QString& className, QObject* object) {
    // Asked once for each class from the object's own up to QWidget: the
    // container is a plain widget (or one without an interface of its own).
    if (className != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    const ReadingOrder* order = ReadingOrder::of(object);
    return order != nullptr ? new ReadingOrderAccessible(static_cast<QWidget*>(object), order)
                            : nullptr;
}

} // namespace

namespace ploketa::access {

void setReadingOrder(QWidget* container, const QList<QWidget*>& order) {
    static const bool installed = [] {
        QAccessible::installFactory(&readingOrderAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    ReadingOrder* held = ReadingOrder::of(container);
    if (held == nullptr) {
        held = new ReadingOrder(container);
    }
    held->set(order);
}

void tieCaption(QLabel* caption, QWidget* control) {
    // No mnemonic in the caption: the buddy gives the name and the relations
    // and no shortcut.
    caption->setBuddy(control);
    control->setAccessibleName(QString());
}

} // namespace ploketa::access
