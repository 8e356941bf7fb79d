#pragma once

#include "TestSupport.h"

#include <ModelGenerator/ModelGenerator.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

/// The bytes of a small Whisper model whose random weights come from `seed`.
inline QByteArray generateSmallModel(std::uint64_t seed)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("model.bin"));
    modelgenerator::GeneratorOptions options;
    options.state = 64;
    options.heads = 2;
    options.audioLayers = 1;
    options.textLayers = 1;
    options.seed = seed;
    modelgenerator::generateModel(
        testDataPath(QStringLiteral("whisper/header-multilingual.bin")).toStdString(), options,
        path.toStdString());
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The bytes of a small Whisper model with random weights, made once per test binary. It loads
/// and runs like a real model; what it hears is gibberish.
inline const QByteArray &generatedModel()
{
    static const QByteArray bytes = generateSmallModel(1);
    return bytes;
}

/// The same network with other random weights, as long as generatedModel(): it hears other
/// gibberish, so a test can tell which of the two a transcription ran on.
inline const QByteArray &otherGeneratedModel()
{
    static const QByteArray bytes = generateSmallModel(2);
    return bytes;
}
