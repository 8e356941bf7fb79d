#pragma once

#include "Platform/FileViewer.h"

#include <vector>

/// Remembers what it was asked to show.
class FakeFileViewer final : public FileViewer {
public:
    void reveal(const QStringList &paths) override { reveals.push_back(paths); }

    std::vector<QStringList> reveals;
};
