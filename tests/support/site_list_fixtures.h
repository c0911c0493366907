// Keyed-archive fixtures made at test time by an independent writer (Python plistlib),
// and the same script's reader to check what we write.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <string>
#include <vector>

class SiteListFixtures {
  public:
    SiteListFixtures() {
        const int rc = QProcess::execute("python3", {script(), "make", dir_.path()});
        EXPECT_EQ(rc, 0) << "fixture script failed";
    }

    static QString script() {
        return QString::fromLatin1(RC_SOURCE_DIR) + "/tests/app/fixtures/site_lists.py";
    }

    QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }

    std::vector<uint8_t> bytes(const char* name) const { return readFile(path(name)); }

    // A fresh copy of a fixture, for tests that change or move it.
    QString copy(const char* name, const char* as) const {
        const QString target = dir_.filePath(QString::fromLatin1(as));
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(path(name), target));
        return target;
    }

    const QTemporaryDir& dir() const { return dir_; }

    static std::vector<uint8_t> readFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray b = f.readAll();
        return std::vector<uint8_t>(b.begin(), b.end());
    }

    // The archive at `path` as read by plistlib: objects as {"$class": ..., keys...}.
    static QJsonDocument dump(const QString& path) {
        QProcess p;
        p.start("python3", {script(), "dump", path});
        EXPECT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(p.readAllStandardOutput());
    }

    static QJsonDocument dumpBytes(const std::vector<uint8_t>& bytes, const QTemporaryDir& dir) {
        const QString path = dir.filePath("dump-input.bin");
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        f.close();
        return dump(path);
    }

  private:
    QTemporaryDir dir_;
};
