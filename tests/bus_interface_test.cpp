// The panel's bus interface as the installed description
// (app/org.ploketa.Panel.xml) gives it: every method, signal and property
// there is offered with the same arguments, and nothing is offered that it
// does not describe; every member is documented; and the description is
// what the panel serves as the interface's introspection.
#include "app/panel_bus_server.h"

#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// Reduces two sources, the XML description and the meta-object of PanelBus, to maps of the same
// shape, keyed by member name, so that they can be compared entry by entry. The first test walks
// the union of both key sets, so a name missing on either side fails under that name. Argument
// counts and kinds are compared across the maps, while documentation and argument names are judged
// on the XML side alone. The second test skips the maps and compares the raw text.
struct Member {
    std::string kind; // method, signal, property
    int in = 0;
    int out = 0;
    bool documented = false;
    bool argsNamed = true;
};

std::map<std::string, Member> described() {
    QFile file(QStringLiteral(PLOKETA_BUS_XML));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PLOKETA_BUS_XML;
    QXmlStreamReader xml(&file);
    std::map<std::string, Member> members;
    std::string current;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            const QString tag = xml.name().toString();
            const auto attr = [&xml](const char* a) {
                return xml.attributes().value(QLatin1String(a)).toString();
            };
            if (tag == QLatin1String("method") || tag == QLatin1String("signal") ||
                tag == QLatin1String("property")) {
                // A property may share its name with a method.
                current = attr("name").toStdString() +
                          (tag == QLatin1String("property") ? " (property)" : "");
                // The lookup creates the entry, so a member without arguments is in the map too.
                members[current].kind = tag.toStdString();
            } else if (tag == QLatin1String("arg") && !current.empty()) {
                // An argument with no direction counts as in, which is also where offered() puts a
                // signal's by-value parameters.
                Member& m = members[current];
                (attr("direction") == QLatin1String("out") ? m.out : m.in) += 1;
                m.argsNamed = m.argsNamed && !attr("name").isEmpty();
            } else if (tag == QLatin1String("annotation") && !current.empty() && depth == 3 &&
                       attr("name") == QLatin1String("org.freedesktop.DBus.DocString")) {
                members[current].documented = !attr("value").isEmpty();
            }
        } else if (xml.isEndElement()) {
            --depth;
            const QString tag = xml.name().toString();
            // The end of an arg or annotation leaves the member open for its next child.
            if (tag != QLatin1String("arg") && tag != QLatin1String("annotation")) {
                current.clear();
            }
        }
    }
    // A parse error also ends the loop, so without this check malformed XML would pass for a
    // shorter description.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return members;
}

std::map<std::string, Member> offered() {
    const QMetaObject& meta = ploketa::PanelBus::staticMetaObject;
    std::map<std::string, Member> members;
    // Starting at the offset leaves out what QObject contributes, such as deleteLater.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        if ((m.attributes() & QMetaMethod::Scriptable) == 0) {
            continue;
        }
        Member member;
        member.kind = m.methodType() == QMetaMethod::Signal ? "signal" : "method";
        // A non-const reference is an out argument. With the return value added below, QString
        // f(int, QString&) would give in 1, out 2.
        for (const QByteArray& type : m.parameterTypes()) {
            (type.endsWith('&') && !type.startsWith("const ") ? member.out : member.in) += 1;
        }
        if (m.returnType() != QMetaType::Void) {
            member.out += 1;
        }
        members[m.name().toStdString()] = member;
    }
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        Member member;
        member.kind = "property";
        members[std::string(meta.property(i).name()) + " (property)"] = member;
    }
    return members;
}

TEST(BusInterface, TheOfferedMembersAreTheDescribedOnes) {
    const auto fromXml = described();
    const auto fromCode = offered();
    std::set<std::string> names;
    for (const auto& [name, member] : fromXml) {
        names.insert(name);
    }
    for (const auto& [name, member] : fromCode) {
        names.insert(name);
    }
    // Two empty maps would agree, so a minimum is required first.
    ASSERT_GE(names.size(), 15u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // These must be assertions, since at() below throws for a missing key; a failure ends the
        // test, leaving later names uncompared.
        ASSERT_EQ(fromXml.count(name), 1u) << "offered but not described";
        ASSERT_EQ(fromCode.count(name), 1u) << "described but not offered";
        const Member& x = fromXml.at(name);
        const Member& c = fromCode.at(name);
        EXPECT_EQ(x.kind, c.kind);
        if (x.kind != "property") {
            EXPECT_EQ(x.in, c.in);
            EXPECT_EQ(x.out, c.out);
        }
        EXPECT_TRUE(x.documented) << "no DocString";
        EXPECT_TRUE(x.argsNamed) << "an argument without a name";
    }
}

// The bus library serves this text as the interface's introspection (the
// live one is compared in bus_e2e_test).
TEST(BusInterface, TheIntrospectionIsTheDescription) {
    QFile file(QStringLiteral(PLOKETA_BUS_XML));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << PLOKETA_BUS_XML;
    const QByteArray description = file.readAll();
    const QMetaObject& meta = ploketa::PanelBus::staticMetaObject;
    const int index = meta.indexOfClassInfo("D-Bus Introspection");
    // The lookup gives -1 when nothing is found and also searches base classes; the offset rejects
    // both results.
    ASSERT_GE(index, meta.classInfoOffset());
    // The comparison is exact, whitespace and line ends included.
    EXPECT_EQ(QByteArray(meta.classInfo(index).value()).toStdString(), description.toStdString());
    EXPECT_TRUE(description.contains("<arg name=\"portUsed\" type=\"s\" direction=\"out\"/>"));
}

} // namespace
