// The kernel's files for the port layer's tests: a /proc (and /sys) tree of
// the test's making in a temporary directory, with the parport entries, the
// processes holding files and any other file a test writes into it.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ploketa::testing {

class FakeTree {
public:
    // Where `relative` (e.g. "proc/ioports") lies in the tree.
    std::string path(const std::string& relative) const {
        return dir_.filePath(QString::fromStdString(relative)).toStdString();
    }
    void mkdir(const std::string& relative) const {
        EXPECT_TRUE(QDir().mkpath(QString::fromStdString(path(relative))));
    }
    // Writes `text` as the whole of the file at `relative`, making its
    // directories.
    void write(const std::string& relative, const std::string& text) const {
        const QString file = QString::fromStdString(path(relative));
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(text.c_str()), static_cast<qint64>(text.size()));
    }

    // The kernel's drivers registered on parportN, and the one that has
    // claimed it ("" for none).
    void registered(int n, const std::vector<std::string>& names, const std::string& active) const {
        const std::string devices = "proc/sys/dev/parport/parport" + std::to_string(n) + "/devices";
        mkdir(devices);
        for (const std::string& name : names) {
            mkdir(devices + "/" + name);
        }
        write(devices + "/active", (active.empty() ? "none" : active) + "\n");
    }
    // A process `pid` called `name` that has `file` open.
    void process(int pid, const std::string& name, const std::string& file) const {
        const std::string dir = "proc/" + std::to_string(pid);
        write(dir + "/comm", name + "\n");
        mkdir(dir + "/fd");
        EXPECT_TRUE(
            QFile::link(QString::fromStdString(file), QString::fromStdString(path(dir + "/fd/5"))));
    }

private:
    QTemporaryDir dir_;
};

} // namespace ploketa::testing
