#pragma once

#include <string>
#include <vector>

#include "ui/control.h"
#include "ui/menu.h"

namespace ui {

class PopUpButton;

// Draws a pop-up button in three steps an app cell may replace one by one: the bezel,
// the title (the selected item's) and the image (the disclosure arrow).
class PopUpButtonCell : public Cell {
public:
    void draw(GraphicsContext& context, const Rect& cellFrame, Control& view) override;
    virtual void drawBezel(GraphicsContext& context, const Rect& frame, Control& view);
    virtual void drawTitle(GraphicsContext& context, const Rect& frame, Control& view);
    virtual void drawImage(GraphicsContext& context, const Rect& frame, Control& view);
    // The selected item's title, as drawn.
    std::string title() const;
    // Where the default look draws the item's image and title.
    Rect titleRect(const Rect& frame, const Control& view) const;
};

// A button that shows the selected item of its menu and opens the menu on a click.
// Choosing an item selects it and then sends the button's action. Items may also be
// added to menu() directly; they select in the same way.
class PopUpButton : public Control {
public:
    explicit PopUpButton(const Rect& frame = {0, 0, 160, 24});
    const char* className() const override { return "PopUpButton"; }

    Menu& menu() { return *menu_; }
    const Menu& menu() const { return *menu_; }
    MenuItem& addItem(const std::string& title);
    void addItems(const std::vector<std::string>& titles);
    void removeAllItems();
    void removeItem(std::size_t index);
    std::size_t numberOfItems() const { return menu_->numberOfItems(); }
    MenuItem* itemAt(std::size_t index) const { return menu_->item(index); }
    std::vector<std::string> itemTitles() const;

    // -1 for none; an index out of range selects nothing.
    long indexOfSelectedItem() const;
    MenuItem* selectedItem() const;
    std::string titleOfSelectedItem() const;
    void selectItem(long index);
    bool selectItemWithTitle(const std::string& title);  // false (and no change) when absent

    // Opens the menu (the backend's pop-up menu, or only marks it open headless).
    void popUp();
    // What choosing item `index` in the open menu does: select it, send the action.
    void chooseItem(std::size_t index);

    PopUpButtonCell* popUpCell() const { return dynamic_cast<PopUpButtonCell*>(cell()); }
    bool isHighlighted() const { return cell() && cell()->isHighlighted(); }
    // Views the control adds over itself (labels, a selection mark) only decorate it:
    // clicks on them are the control's.
    View* hitTest(Point pointInSuperview) override { return View::hitTest(pointInSuperview) ? this : nullptr; }
    void mouseDown(const Event& e) override;
    void mouseDragged(const Event&) override {}
    void mouseUp(const Event&) override {}
    bool performKeyEquivalent(const Event& e) override;
    Size intrinsicContentSize() const override;
    AccessibilityRole accessibilityRole() const override { return AccessibilityRole::PopUpButton; }
    std::string accessibilityValue() const override { return titleOfSelectedItem(); }
    bool accessibilityPerformPress() override;
    // The items, for assistive technology: listed under the picker, the selected one marked.
    long accessibilitySegmentCount() const override { return long(numberOfItems()); }
    std::string accessibilitySegmentLabel(long i) const override { return itemAt(std::size_t(i)) ? itemAt(std::size_t(i))->title : std::string(); }
    long accessibilitySelectedSegment() const override { return indexOfSelectedItem(); }
    bool accessibilitySelectSegment(long i) override;

private:
    void adopt(MenuItem& item);
    std::shared_ptr<Menu> menu_ = Menu::make();
    MenuItem* selected_ = nullptr;
};

}  // namespace ui
