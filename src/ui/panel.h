#pragma once

#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "ui/platform.h"

namespace ui {

// Save panel: where to write one file.
class SavePanel {
public:
    virtual ~SavePanel() = default;
    static std::shared_ptr<SavePanel> make() { return std::make_shared<SavePanel>(); }
    virtual bool isOpenPanel() const { return false; }

    std::string title;
    std::string message;
    std::string prompt;
    std::string nameFieldStringValue;
    std::filesystem::path directoryURL;
    std::vector<std::string> allowedFileTypes;  // extensions without the dot
    bool canCreateDirectories = true;

    // OK (1) or Cancel (0); on OK urls() holds the choice.
    ModalResponse runModal();
    std::optional<std::filesystem::path> url() const;
    const std::vector<std::filesystem::path>& urls() const { return urls_; }
    // Set by the presenter.
    void setURLs(std::vector<std::filesystem::path> urls) { urls_ = std::move(urls); }

private:
    std::vector<std::filesystem::path> urls_;
};

class OpenPanel : public SavePanel {
public:
    static std::shared_ptr<OpenPanel> make() { return std::make_shared<OpenPanel>(); }
    bool isOpenPanel() const override { return true; }
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
};

}  // namespace ui
