#include "scope/ui/logic_export.h"

#include "files/replace_file.h"
#include "link/one_line.h"
#include "scope/ui/svg_picture.h"
#include "scope/ui/tlogic_view.h"
#include "scope/vcd.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPainter>

namespace ploketa::scope {

namespace {

// The content of each kind of file, written into `file`; where it cannot be,
// the cause in `why` if the file's own error does not tell it.
bool writePng(TLogicView& view, QIODevice& file, QString& /*why*/) {
    QImage image(view.size(), QImage::Format_RGB32);
    {
        QPainter p(&image);
        view.render(p, view.size());
    }
    return image.save(&file, "PNG");
}

bool writeSvg(TLogicView& view, QIODevice& file, QString& why) {
    std::string error;
    const SvgWriter write = svgWriter(error);
    if (write == nullptr) {
        why = QString::fromStdString(error);
        return false;
    }
    return write(file, view.size(), QStringLiteral("Ploketa logic view"),
                 QStringLiteral("The board's lines and what they carry"),
                 [&view](QPainter& p) { view.render(p, view.size()); });
}

bool writeVcd(TLogicView& view, QIODevice& file, QString& /*why*/) {
    const SampleRecorder& recorder = view.recorder();
    const std::string vcd = samplesVcd(recorder.copy(), recorder.watchedBase(),
                                       QCoreApplication::applicationName().toStdString());
    return file.write(vcd.data(), static_cast<qint64>(vcd.size())) ==
           static_cast<qint64>(vcd.size());
}

bool writeText(TLogicView& view, QIODevice& file, QString& /*why*/) {
    const QByteArray text = view.visibleLabels().join(QLatin1Char('\n')).toUtf8() + '\n';
    return file.write(text) == text.size();
}

} // namespace

bool saveLogicView(TLogicView& view, const QString& path, QString* error) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    const auto fail = [&](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    bool (*write)(TLogicView&, QIODevice&, QString&) = nullptr;
    if (suffix == QLatin1String("png")) {
        write = writePng;
    } else if (suffix == QLatin1String("svg")) {
        write = writeSvg;
    } else if (suffix == QLatin1String("vcd")) {
        write = writeVcd;
    } else if (suffix == QLatin1String("txt")) {
        write = writeText;
    } else {
        return fail(QStringLiteral("cannot save '%1': name it .png or .svg for a picture, .vcd "
                                   "for the samples, .txt for the labels")
                        .arg(oneLine(path)));
    }
    // Made in memory, then put in place whole once it is on disk, so that a
    // failure leaves an existing file as it was.
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    QString cause;
    if (!write(view, file, cause)) {
        return fail(QStringLiteral("cannot save '%1': %2")
                        .arg(oneLine(path), cause.isEmpty() ? file.errorString() : cause));
    }
    const files::Replaced replaced =
        files::replaceFile(QFile::encodeName(path).toStdString(), file.data().toStdString());
    if (!replaced.ok) {
        return fail(
            QString::fromStdString(files::replaceFailure(oneLine(path).toStdString(), replaced)));
    }
    return true;
}

void saveLogicViewDialog(TLogicView& view) {
    const QString title = QStringLiteral("Save the logic view");
    // The view stands still while the name is asked for: what is saved is
    // what was on screen.
    const bool wasLive = !view.paused();
    view.setPaused(true);
    const auto resume = [&view, wasLive] {
        if (wasLive) {
            view.setPaused(false);
        }
    };
    const auto save = [&view, title, resume](const QString& path) {
        QString error;
        if (!saveLogicView(view, path, &error)) {
            auto* box = new QMessageBox(QMessageBox::Warning, title, error, QMessageBox::Ok, &view);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        resume();
    };
    // Qt's own dialog: a desktop's native one (GTK's) needs GLib's event
    // loop, which the program does not run. It, and the question whether to
    // replace a file, run in the program's loop rather than one of their
    // own: asked for while a transfer waits (and its waits let the windows
    // work), a loop of their own would hold the transfer, with its lines as
    // they were, until they closed.
    auto* dialog = new QFileDialog(
        &view, title, QDir::home().filePath(QStringLiteral("logic-view.png")),
        QStringLiteral("PNG picture (*.png);;SVG picture (*.svg);;Samples as a Value Change "
                       "Dump (*.vcd);;Decoded labels (*.txt)"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    QObject::connect(
        dialog, &QFileDialog::fileSelected, &view,
        [&view, dialog, title, save, resume](QString path) {
            if (path.isEmpty()) {
                resume();
                return;
            }
            // The kind chosen gives a name without a suffix its own.
            if (QFileInfo(path).suffix().isEmpty()) {
                const QString filter = dialog->selectedNameFilter();
                const int star = filter.indexOf(QLatin1String("*."));
                path += filter.mid(star + 1, filter.indexOf(QLatin1Char(')'), star) - star - 1);
            }
            if (!QFileInfo::exists(path)) {
                save(path);
                return;
            }
            auto* ask =
                new QMessageBox(QMessageBox::Question, title,
                                QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                    .arg(QFileInfo(path).fileName()),
                                QMessageBox::Yes | QMessageBox::No, &view);
            ask->setDefaultButton(QMessageBox::No);
            ask->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(ask, &QMessageBox::finished, &view, [path, save, resume](int answer) {
                if (answer == QMessageBox::Yes) {
                    save(path);
                } else {
                    resume();
                }
            });
            ask->open();
        });
    QObject::connect(dialog, &QDialog::rejected, &view, resume);
    dialog->open();
}

} // namespace ploketa::scope
