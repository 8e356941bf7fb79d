#pragma once

#include "TestSupport.h"

#include <ModelGenerator/ModelGenerator.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

/// The bytes of a small Whisper model with random weights, made once per test binary. It loads
/// and runs like a real model; what it hears is gibberish.
inline const QByteArray &generatedModel()
{
    static const QByteArray bytes = [] {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("model.bin"));
        modelgenerator::GeneratorOptions options;
        options.state = 64;
        options.heads = 2;
        options.audioLayers = 1;
        options.textLayers = 1;
        modelgenerator::generateModel(
            testDataPath(QStringLiteral("whisper/header-multilingual.bin")).toStdString(), options,
            path.toStdString());
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return bytes;
}
