#pragma once

#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

/// A test whose data folder is a fresh temporary folder, so the model store starts empty.
class ModelStoreTest : public ::testing::Test {
protected:
    ModelStoreTest() { LocalModelStore::setDataDirectoryOverride(m_data.path()); }
    ~ModelStoreTest() override { LocalModelStore::setDataDirectoryOverride(QString()); }

    QString storePath() const { return m_data.path() + QStringLiteral("/models/ggml"); }
    QString downloadsPath() const { return m_data.path() + QStringLiteral("/models/downloads"); }
    QString folderOf(const QString &name) const { return storePath() + QLatin1Char('/') + name; }

    /// Writes `bytes` as the model file of `folder` (the ggml magic and a little more by default).
    static void writeModel(const QString &folder, const QByteArray &bytes = QByteArray("lmgg-model"))
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/ggml-model.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void install(const QString &name, const QByteArray &bytes = QByteArray("lmgg-model"))
    {
        writeModel(folderOf(name), bytes);
    }
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    /// The entries left in models/downloads (none after every finished download).
    QStringList leftoverDownloads() const
    {
        return QDir(downloadsPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_data;
};
