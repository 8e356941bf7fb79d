#pragma once

#include "Fakes/GeneratedModel.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

/// A test whose data folder is a fresh temporary folder, so the model store starts empty.
class ModelStoreTest : public ::testing::Test {
protected:
    ModelStoreTest() { LocalModelStore::setDataDirectoryOverride(m_data.path()); }
    ~ModelStoreTest() override { LocalModelStore::setDataDirectoryOverride(QString()); }

    QString storePath() const { return m_data.path() + QStringLiteral("/models/ggml"); }
    QString downloadsPath() const { return m_data.path() + QStringLiteral("/models/downloads"); }
    QString folderOf(const QString &name) const { return storePath() + QLatin1Char('/') + name; }

    /// Writes `bytes` as the model file of `folder` (a small generated model by default).
    static void writeModel(const QString &folder, const QByteArray &bytes = generatedModel())
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + QStringLiteral("/ggml-model.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void install(const QString &name, const QByteArray &bytes = generatedModel())
    {
        writeModel(folderOf(name), bytes);
    }
    /// The generated model with `value` written over the 32-bit field `offset` bytes before the
    /// tensor `name`.
    static QByteArray withField(const char *name, int offset, qint32 value)
    {
        QByteArray bytes = generatedModel();
        const qsizetype at = bytes.indexOf(name) - offset;
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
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
