// The model's views as assistive technology sees them: one QAccessibleInterface per
// view (segments of a segmented control get one each), with the Action, Value, Text and
// EditableText interfaces the view's kind calls for, and the events that follow changes.
#include "ui/qt/accessible_views.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "ui/controls.h"
#include "ui/window.h"

namespace ui::qt {

namespace {

QAccessible::Role qtRole(AccessibilityRole r) {
    switch (r) {
    case AccessibilityRole::Button: return QAccessible::Button;
    case AccessibilityRole::CheckBox: return QAccessible::CheckBox;
    case AccessibilityRole::RadioButton: return QAccessible::RadioButton;
    case AccessibilityRole::Slider: return QAccessible::Slider;
    case AccessibilityRole::StaticText: return QAccessible::StaticText;
    case AccessibilityRole::TextField: return QAccessible::EditableText;
    case AccessibilityRole::Image: return QAccessible::Graphic;
    case AccessibilityRole::ProgressIndicator: return QAccessible::ProgressBar;
    case AccessibilityRole::PopUpButton: return QAccessible::ComboBox;
    case AccessibilityRole::Group: return QAccessible::Grouping;
    case AccessibilityRole::Other: break;
    }
    // Reached for Other and for a value outside the enum, so a view without a closer match still
    // gets a generic role.
    return QAccessible::Client;
}

// Images without a label carry no meaning of their own: they stay off the bus.
bool exposed(const View& v) {
    // Hidden views and those that opted out are refused whatever their role or label; the checks
    // below then drop elements that would tell a reader nothing.
    if (v.isHidden() || !v.isAccessibilityElement) return false;
    if (v.accessibilityRole() == AccessibilityRole::Image && v.accessibilityLabel.empty()) return false;
    // Unnamed plain groups only arrange their subviews: those stand in their place.
    if (v.accessibilityRole() == AccessibilityRole::Group && v.accessibilityLabel.empty() &&
        v.accessibilitySegmentCount() == 0 && !dynamic_cast<const Control*>(&v))
        return false;
    // A group gets here when it has a label, has segments or is a Control, since each of those
    // gives the reader something to name or operate.
    return true;
}

// The views of a window (or a view) below it, for assistive technology. A segmented view's
// children are its segments, not the labels drawn over them.
std::vector<View*> accessibleChildren(View& v) {
    // Flattens the tree in subview order. A hidden subview drops out with everything below it,
    // while one that is merely not exposed is replaced by its own accessible children: an unnamed
    // group holding two buttons contributes the two buttons. ViewAccessible::parent skips the same
    // unexposed views on the way up, so the two must keep using the same test.
    std::vector<View*> out;
    if (v.accessibilitySegmentCount() > 0) return out;
    for (auto& s : v.subviews()) {
        if (s->isHidden()) continue;
        if (exposed(*s)) out.push_back(s.get());
        else
            for (View* c : accessibleChildren(*s)) out.push_back(c);
    }
    return out;
}

// An explicit label wins, then a button's title. A read-only field is named by its text, but an
// editable one by its placeholder, because its content is what the user typed and is reported as
// the value.
std::string plainName(const View& v) {
    if (!v.accessibilityLabel.empty()) return v.accessibilityLabel;
    if (auto* b = dynamic_cast<const Button*>(&v)) return b->title();
    if (auto* f = dynamic_cast<const TextField*>(&v)) {
        if (!f->isEditable) return f->stringValue();
        return f->placeholderString;
    }
    return {};
}

// Decides which roles list the press action. Sliders and fields are left out: they are operated
// through their value or their text.
bool pressable(const View& v) {
    switch (v.accessibilityRole()) {
    case AccessibilityRole::Button: case AccessibilityRole::CheckBox: case AccessibilityRole::RadioButton:
    case AccessibilityRole::PopUpButton:
        return true;
    default: return false;
    }
}

QAccessibleInterface* accessibleFor(AccessibleWindow* host, View& view, int segment = -1);

class HostRef {
public:
    // The raw host pointer cannot tell when its target is gone, so the host widget's QPointer
    // answers for it: once the widget is destroyed, get() returns null. This relies on the
    // AccessibleWindow living at least as long as its widget.
    explicit HostRef(AccessibleWindow* host) : host_(host), guard_(&host->hostWidget()) {}
    AccessibleWindow* get() const { return guard_.isNull() ? nullptr : host_; }

private:
    AccessibleWindow* host_;
    QPointer<QWidget> guard_;
};

// Model windows measure y upwards from the bottom, widgets downwards from the top, so the
// rectangle's upper edge becomes its widget y. In a window 400 high, a view spanning y 300 to 320
// starts at 400 - 320 = 80, plus the host's top offset, before the mapping to the screen.
QRect screenRect(AccessibleWindow& host, const View& v, const Rect& local) {
    Rect r = v.convertRectTo(local, nullptr);
    double h = host.modelWindow().frame().height();
    QRect inWidget(int(std::lround(r.minX())), int(std::lround(h - r.maxY())) + host.top(), int(std::lround(r.width())),
                   int(std::lround(r.height())));
    return QRect(host.hostWidget().mapToGlobal(inWidget.topLeft()), inWidget.size());
}

// One model view; the view may go away under it.
class ViewAccessible : public QAccessibleInterface,
                       public QAccessibleActionInterface,
                       public QAccessibleValueInterface,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    // Holds the view weakly, since Qt may keep the interface long after the view is gone. Methods
    // that need the view lock it first and fall back to an empty or null answer.
    ViewAccessible(AccessibleWindow* host, View& view) : host_(host), view_(view.sharedFromThis()) {}
    bool isValid() const override { return host_.get() && !view_.expired(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        auto* h = host_.get();
        return h ? h->hostWidget().window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    // Looks one level down and returns the first child whose rectangle contains the screen point,
    // so where children overlap the earlier one in child order wins.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (auto* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* parent() const override {
        auto v = view_.lock();
        auto* h = host_.get();
        if (!v || !h) return nullptr;
        // The walk stops at the content view because the window's own interface stands for it. If
        // no exposed ancestor lies in between, that widget interface is the parent, which matches
        // WindowAccessible listing the content view's accessible children.
        View* content = &h->modelWindow().contentView();
        for (View* p = v->superview(); p && p != content; p = p->superview())
            if (exposed(*p)) return accessibleFor(h, *p);
        return QAccessible::queryAccessibleInterface(&h->hostWidget());
    }
    int childCount() const override {
        auto v = view_.lock();
        if (!v) return 0;
        // Segments take the place of subviews here and in child(); both must choose the same way,
        // or a reader would ask for indices that do not exist.
        if (long n = v->accessibilitySegmentCount(); n > 0) return int(n);
        return int(accessibleChildren(*v).size());
    }
    QAccessibleInterface* child(int index) const override {
        auto v = view_.lock();
        auto* h = host_.get();
        if (!v || !h || index < 0) return nullptr;
        if (long n = v->accessibilitySegmentCount(); n > 0) return index < n ? accessibleFor(h, *v, index) : nullptr;
        auto kids = accessibleChildren(*v);
        return index < int(kids.size()) ? accessibleFor(h, *kids[std::size_t(index)]) : nullptr;
    }
    // Comparing pointers works because accessibleFor hands back the same registered interface for
    // a view for as long as it stays valid.
    int indexOfChild(const QAccessibleInterface* c) const override {
        for (int i = 0; i < childCount(); ++i)
            if (child(i) == c) return i;
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        auto v = view_.lock();
        if (!v) return {};
        switch (t) {
        case QAccessible::Name: return QString::fromStdString(plainName(*v));
        case QAccessible::Description: return QString::fromStdString(v->toolTip);
        case QAccessible::Value: return QString::fromStdString(v->accessibilityValue());
        case QAccessible::UserText: return QString::fromStdString(v->identifier);
        default: return {};
        }
    }
    void setText(QAccessible::Text t, const QString& text) override {
        // Only the value can be written, and replaceAll ignores the request unless the view is an
        // enabled, editable field.
        if (t == QAccessible::Value) replaceAll(text);
    }
    QRect rect() const override {
        auto v = view_.lock();
        auto* h = host_.get();
        return v && h ? screenRect(*h, *v, v->bounds()) : QRect();
    }
    QAccessible::Role role() const override {
        auto v = view_.lock();
        if (!v) return QAccessible::NoRole;
        return qtRole(v->accessibilityRole());
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        auto v = view_.lock();
        auto* h = host_.get();
        // With the view or the host gone nothing else can be asked, so invalid is the one flag
        // reported.
        if (!v || !h) {
            st.invalid = true;
            return st;
        }
        if (!v->isEffectivelyVisible()) st.invisible = true;
        if (auto* c = dynamic_cast<Control*>(v.get()); c && !c->isEnabled()) st.disabled = true;
        // The optional carries two facts: empty means the view has no on/off state, while a
        // contained false still makes it checkable, just unchecked.
        if (auto checked = v->accessibilityChecked()) {
            st.checkable = true;
            st.checked = *checked;
            // A toggle reads as pressed while on, as the desktop's toggle buttons do.
            if (v->accessibilityRole() == AccessibilityRole::Button) st.pressed = *checked;
        }
        if (v->canBecomeKeyView() || v->acceptsFirstResponder()) st.focusable = true;
        // The window's first responder is compared by identity, so a view shows as focused by
        // being the responder itself, not by containing it.
        if (h->modelWindow().firstResponder() == v.get()) st.focused = true;
        if (auto* f = dynamic_cast<TextField*>(v.get())) {
            if (f->isSecure) st.passwordEdit = true;
            if (f->isEditable) st.editable = true;
            else st.readOnly = true;
            if (f->wraps) st.multiLine = true;
        }
        if (v->accessibilityRole() == AccessibilityRole::PopUpButton) st.hasPopup = true;
        return st;
    }
    // Qt casts the returned void pointer straight to the requested interface. With several base
    // classes each sits at its own address, so the static_cast to the exact base is needed before
    // the conversion to void. Value, text and editable text are offered only when the view
    // supports them now; null tells the reader to do without.
    void* interface_cast(QAccessible::InterfaceType type) override {
        auto v = view_.lock();
        if (!v) return nullptr;
        switch (type) {
        case QAccessible::ActionInterface: return static_cast<QAccessibleActionInterface*>(this);
        case QAccessible::ValueInterface:
            return v->accessibilityRange() ? static_cast<QAccessibleValueInterface*>(this) : nullptr;
        case QAccessible::TextInterface:
            return textView(*v) ? static_cast<QAccessibleTextInterface*>(this) : nullptr;
        case QAccessible::EditableTextInterface:
            return editableField(*v) ? static_cast<QAccessibleEditableTextInterface*>(this) : nullptr;
        default: return nullptr;
        }
    }
    std::shared_ptr<View> view() const { return view_.lock(); }

    // Action: press (and toggle for on/off controls), increase and decrease for sliders,
    // and taking the keyboard.
    QStringList actionNames() const override {
        QStringList names;
        auto v = view_.lock();
        if (!v) return names;
        if (pressable(*v)) names << pressAction();
        if (v->accessibilityChecked()) names << toggleAction();
        // A progress bar may have a range too, but a reader must not be offered to step it, so the
        // role is checked as well.
        if (v->accessibilityRange() && v->accessibilityRole() == AccessibilityRole::Slider)
            names << increaseAction() << decreaseAction();
        if (v->canBecomeKeyView() || v->acceptsFirstResponder()) names << setFocusAction();
        return names;
    }
    void doAction(const QString& name) override {
        auto v = view_.lock();
        auto* h = host_.get();
        if (!v || !h) return;
        // Keeps the model window alive until the end of the call, in case the action drops the
        // last other reference to it.
        auto keep = h->modelWindow().sharedFromThis();
        // Press and toggle share one path, because toggling an on/off control is the same as
        // pressing it.
        if (name == pressAction() || name == toggleAction()) v->accessibilityPerformPress();
        else if (auto range = v->accessibilityRange(); range && name == increaseAction())
            v->accessibilitySetNumericValue(v->accessibilityNumericValue() + range->step);
        else if (range && name == decreaseAction())
            v->accessibilitySetNumericValue(v->accessibilityNumericValue() - range->step);
        else if (name == setFocusAction()) {
            // The native window is activated first, so that the keyboard goes to this window when
            // the view becomes its first responder.
            h->hostWidget().activateWindow();
            h->modelWindow().makeFirstResponder(v.get());
        }
        h->hostWidget().update();
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction()) return {QStringLiteral("Space")};
        if (name == increaseAction()) return {QStringLiteral("Up")};
        if (name == decreaseAction()) return {QStringLiteral("Down")};
        return {};
    }

    // Value, in the control's own units.
    QVariant currentValue() const override {
        auto v = view_.lock();
        return v ? QVariant(v->accessibilityNumericValue()) : QVariant();
    }
    void setCurrentValue(const QVariant& value) override {
        auto v = view_.lock();
        auto* h = host_.get();
        if (!v || !h) return;
        bool ok = false;
        const double d = value.toDouble(&ok);
        if (!ok) return;
        auto keep = h->modelWindow().sharedFromThis();
        v->accessibilitySetNumericValue(d);
        h->hostWidget().update();
    }
    QVariant maximumValue() const override { return rangePart(&View::AccessibilityRange::maximum); }
    QVariant minimumValue() const override { return rangePart(&View::AccessibilityRange::minimum); }
    QVariant minimumStepSize() const override { return rangePart(&View::AccessibilityRange::step); }

    // Text: what a field or label shows (a secure field's text never), a picker's current item.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    // Caret and selection are not tracked here: the selection reads as empty, the cursor as
    // standing at the end of the text, and requests to change either do nothing.
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return characterCount(); }
    void setCursorPosition(int) override {}
    // A negative end means the end of the text, and both offsets are clamped, so odd ranges give a
    // short or empty string. For "hello", 3 to 99 gives "lo", while 4 to 2 has its end raised to 4
    // and gives nothing.
    QString text(int start, int end) const override {
        const QString all = shownText();
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        return all.mid(start, end - start);
    }
    int characterCount() const override { return int(shownText().size()); }
    // Single characters are not measured, so the whole view's rectangle stands for any offset.
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Reports the text as one run without attributes, from 0 to its full length, so a reader
    // stepping through runs is done after the first.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // EditableText: an edit goes to the field as typing does, so it stays.
    void deleteText(int start, int end) override { edit(start, end, {}); }
    // An insertion is a replacement of the empty range at the offset, just as a deletion is a
    // replacement by nothing; edit() does the work for all three calls.
    void insertText(int offset, const QString& text) override { edit(offset, offset, text); }
    void replaceText(int start, int end, const QString& text) override { edit(start, end, text); }

private:
    static bool textView(const View& v) {
        return dynamic_cast<const TextField*>(&v) || v.accessibilityRole() == AccessibilityRole::PopUpButton;
    }
    // Gate for each way of writing text: a read-only or disabled field yields null, which also
    // makes interface_cast withhold the editable text interface.
    static TextField* editableField(View& v) {
        auto* f = dynamic_cast<TextField*>(&v);
        return f && f->isEditable && f->isEnabled() ? f : nullptr;
    }
    QString shownText() const {
        auto v = view_.lock();
        if (!v) return {};
        if (auto* f = dynamic_cast<TextField*>(v.get())) {
            // One bullet per UTF-16 unit of the real text. The length has to match, because edit()
            // applies the offsets a reader takes from this string to the stored text.
            if (f->isSecure) return QString(int(QString::fromStdString(f->stringValue()).size()), QChar(0x2022));
            return QString::fromStdString(f->stringValue());
        }
        return QString::fromStdString(v->accessibilityValue());
    }
    // The member pointer picks which number of the range to return. A view that is gone or has no
    // range gives an invalid QVariant rather than 0, which could pass for a real limit.
    QVariant rangePart(double View::AccessibilityRange::*part) const {
        auto v = view_.lock();
        auto range = v ? v->accessibilityRange() : std::nullopt;
        return range ? QVariant((*range).*part) : QVariant();
    }
    void edit(int start, int end, const QString& text) {
        auto v = view_.lock();
        auto* h = host_.get();
        TextField* f = v ? editableField(*v) : nullptr;
        if (!f || !h) return;
        QString all = QString::fromStdString(f->stringValue());
        // Same clamping as in text(), so the offsets mean the same for reading and writing. In
        // "hello", replacing 1 to 3 with "X" gives "hXlo".
        start = std::clamp(start, 0, int(all.size()));
        end = end < 0 ? int(all.size()) : std::clamp(end, start, int(all.size()));
        all.replace(start, end - start, text);
        replaceAll(all);
    }
    // Where both edit() and setText() end. It looks up the field again because setText() arrives
    // here without any check of its own.
    void replaceAll(const QString& text) {
        auto v = view_.lock();
        auto* h = host_.get();
        TextField* f = v ? editableField(*v) : nullptr;
        if (!f || !h) return;
        auto keep = h->modelWindow().sharedFromThis();
        f->replaceText(text.toStdString());
        h->hostWidget().update();
    }

    HostRef host_;
    std::weak_ptr<View> view_;
};

// One segment of a segmented view: a radio button, checked while selected.
class SegmentAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(AccessibleWindow* host, View& view, int index)
        : host_(host), view_(view.sharedFromThis()), index_(index) {}
    bool isValid() const override {
        auto v = view_.lock();
        // The segment count can shrink while a reader still holds this interface; an index past
        // the new end then makes it invalid.
        return host_.get() && v && index_ < v->accessibilitySegmentCount();
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        auto* h = host_.get();
        return h ? h->hostWidget().window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        auto v = view_.lock();
        auto* h = host_.get();
        return v && h ? accessibleFor(h, *v) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        auto v = view_.lock();
        // A segment has just a name. Its selection is reported through state(), not as a value
        // text.
        if (!v || t != QAccessible::Name) return {};
        return QString::fromStdString(v->accessibilitySegmentLabel(index_));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        auto v = view_.lock();
        auto* h = host_.get();
        if (!v || !h) return {};
        // Segments share the width equally as far as assistive technology cares.
        Rect b = v->bounds();
        // The count is raised to at least 1, so a view that has lost its segments does not cause a
        // division by zero.
        const long n = std::max(1L, v->accessibilitySegmentCount());
        // A view 300 wide with 3 segments gives each 100, so the segment with index 2 starts 200
        // from the left edge.
        const double w = b.width() / double(n);
        const double x = v->isFlipped() ? b.minX() + w * index_ : b.minX() + w * index_;
        return screenRect(*h, *v, Rect{x, b.minY(), w, b.height()});
    }
    // A picker's items are list items, selected; a segmented control's segments radio buttons, checked.
    bool inPicker() const {
        auto v = view_.lock();
        return v && v->accessibilityRole() == AccessibilityRole::PopUpButton;
    }
    QAccessible::Role role() const override { return inPicker() ? QAccessible::ListItem : QAccessible::RadioButton; }
    QAccessible::State state() const override {
        QAccessible::State st;
        auto v = view_.lock();
        if (!v) {
            st.invalid = true;
            return st;
        }
        // Selection is read from the view on each call rather than stored, so a segment cannot
        // disagree with its siblings about which one is chosen.
        const bool chosen = v->accessibilitySelectedSegment() == index_;
        if (inPicker()) {
            st.selectable = true;
            st.selected = chosen;
        } else {
            st.checkable = true;
            st.checked = chosen;
        }
        if (!v->isEffectivelyVisible()) st.invisible = true;
        if (auto* c = dynamic_cast<Control*>(v.get()); c && !c->isEnabled()) st.disabled = true;
        return st;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        auto v = view_.lock();
        auto* h = host_.get();
        // Press is the only action known here, and it selects the segment; any other name is
        // ignored.
        if (!v || !h || name != pressAction()) return;
        auto keep = h->modelWindow().sharedFromThis();
        v->accessibilitySelectSegment(index_);
        h->hostWidget().update();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    std::shared_ptr<View> view() const { return view_.lock(); }

private:
    HostRef host_;
    std::weak_ptr<View> view_;
    int index_;
};

// One interface per view (and segment), made when first asked for; Qt owns them.
QAccessibleInterface* accessibleFor(AccessibleWindow* host, View& view, int segment) {
    // Keyed by the view's address and the segment, with -1 for the view as a whole. The value is
    // Qt's id, not a pointer: if Qt has deleted the interface, looking up the id gives null
    // instead of a dangling pointer.
    static std::map<std::pair<const View*, int>, QAccessible::Id> ids;
    const auto key = std::make_pair(static_cast<const View*>(&view), segment);
    if (auto it = ids.find(key); it != ids.end()) {
        QAccessibleInterface* known = QAccessible::accessibleInterface(it->second);
        std::shared_ptr<View> shown;
        // The key decides the cast: entries under -1 were made as ViewAccessible, the others as
        // SegmentAccessible. Mixing up the two kinds of key would make these casts undefined.
        if (known && known->isValid())
            shown = segment < 0 ? static_cast<ViewAccessible*>(known)->view() : static_cast<SegmentAccessible*>(known)->view();
        // A new view can be allocated at the address of a destroyed one. The old interface's weak
        // pointer has expired by then, so the comparison fails, and the stale interface is deleted
        // and replaced below.
        if (shown.get() == &view) return known;
        if (known) QAccessible::deleteAccessibleInterface(it->second);
        ids.erase(it);
    }
    // The cast gives the conditional a common type, since the two classes are related only through
    // their base.
    QAccessibleInterface* made = segment < 0 ? static_cast<QAccessibleInterface*>(new ViewAccessible(host, view))
                                             : new SegmentAccessible(host, view, segment);
    // Registering hands ownership to Qt, which is why nothing here deletes the object directly;
    // removal goes through deleteAccessibleInterface.
    ids[key] = QAccessible::registerAccessibleInterface(made);
    return made;
}

// The app's live region: a notification object, listed under the window it speaks
// for, whose name is the latest announcement. Screen readers on the accessibility bus
// read a notification out when it is shown, and hear its name change and the alert.
class AnnouncementAccessible : public QAccessibleInterface {
public:
    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return host_ ? host_->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        // The QPointer is null before the first announcement and after the host widget is
        // destroyed, and the region then has no parent, window or rectangle.
        return host_ ? QAccessible::queryAccessibleInterface(host_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name ? text_ : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        return host_ ? QRect(host_->mapToGlobal(QPoint(0, 0)), host_->size()) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State st;
        st.invisible = !shown_;
        return st;
    }

    QWidget* host() const { return host_.data(); }
    void say(QWidget* host, const QString& text) {
        // Sent before host_ changes, so the hide event still comes from a region whose parent is
        // the old window.
        if (shown_ && host_ && host_ != host) notify(QAccessible::ObjectHide);
        if (host_ != host) {
            // Clearing shown_ along with the move keeps the check below from sending a second hide
            // under the new window.
            host_ = host;
            shown_ = false;
        }
        // Hidden and shown again, so the same words twice are read twice.
        if (shown_) notify(QAccessible::ObjectHide);
        // Text and visibility are stored before the events go out, because a reader may query name
        // and state while handling them.
        text_ = text;
        shown_ = true;
        notify(QAccessible::NameChanged);
        notify(QAccessible::ObjectShow);
        notify(QAccessible::Alert);
    }

private:
    void notify(QAccessible::Event type) {
        QAccessibleEvent event(this, type);
        QAccessible::updateAccessibility(&event);
    }
    QPointer<QWidget> host_;
    QString text_;
    bool shown_ = false;
};

// One for the app, owned by Qt's accessibility cache once registered.
AnnouncementAccessible* announcementRegion(bool create) {
    static QAccessible::Id id = 0;
    // Zero means no region has been made. If Qt has since dropped the registered one, the lookup
    // returns null and a new region takes its place, provided create is set.
    if (id)
        if (auto* known = static_cast<AnnouncementAccessible*>(QAccessible::accessibleInterface(id))) return known;
    // Lets callers that merely list children ask for the region without bringing it into being.
    if (!create) return nullptr;
    auto* made = new AnnouncementAccessible;
    id = QAccessible::registerAccessibleInterface(made);
    return made;
}

// The first text a window shows, for windows without a title (popovers).
std::string firstText(View& v) {
    // Goes depth first in child order and takes the first non-empty read-only field. Editable
    // fields are passed over, so what the user typed does not become the window's name.
    for (View* c : accessibleChildren(v)) {
        if (auto* f = dynamic_cast<TextField*>(c); f && !f->isEditable && !f->stringValue().empty()) return f->stringValue();
        if (auto inner = firstText(*c); !inner.empty()) return inner;
    }
    return {};
}

// The window's widget, whose children are its model views.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(AccessibleWindow& w) : QAccessibleWidget(&w.hostWidget(), QAccessible::Window), host_(&w) {}
    // Children come in three stretches: the model's views, then real child widgets, then the
    // announcement region if it speaks for this window. With 3 views and 1 widget, indices 0 to 2
    // are views, 3 is the widget and 4 the region. child() splits the index the same way and must
    // stay in step.
    int childCount() const override {
        return int(accessibleChildren(host_->modelWindow().contentView()).size()) + QAccessibleWidget::childCount() +
               (announcement() ? 1 : 0);
    }
    QAccessibleInterface* child(int index) const override {
        auto kids = accessibleChildren(host_->modelWindow().contentView());
        if (index >= 0 && index < int(kids.size())) return accessibleFor(host_, *kids[std::size_t(index)]);
        const int widgets = QAccessibleWidget::childCount();
        if (index - int(kids.size()) < widgets) return QAccessibleWidget::child(index - int(kids.size()));
        return index == int(kids.size()) + widgets ? announcement() : nullptr;
    }
    // Searches the combined list, because the base class knows nothing of the model's views or the
    // region.
    int indexOfChild(const QAccessibleInterface* c) const override {
        for (int i = 0; i < childCount(); ++i)
            if (child(i) == c) return i;
        return -1;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            Window& w = host_->modelWindow();
            // The title comes first, then the content view's label, then the first text found
            // inside; a window with none of them gets an empty name.
            if (!w.title().empty()) return QString::fromStdString(w.title());
            if (!w.contentView().accessibilityLabel.empty()) return QString::fromStdString(w.contentView().accessibilityLabel);
            return QString::fromStdString(firstText(w.contentView()));
        }
        return QAccessibleWidget::text(t);
    }
    QAccessibleInterface* focusChild() const override {
        // The first responder need not be a View, hence the dynamic_cast, and it must belong to
        // this window. Otherwise Qt's own search for the focused child widget decides.
        if (auto* v = dynamic_cast<View*>(host_->modelWindow().firstResponder()); v && v->window() == &host_->modelWindow())
            return accessibleFor(host_, *v);
        return QAccessibleWidget::focusChild();
    }

private:
    // The live region, while it speaks for this window.
    AnnouncementAccessible* announcement() const {
        // Asks with false, so counting a window's children does not create the region as a side
        // effect.
        auto* region = announcementRegion(false);
        return region && region->host() == widget() ? region : nullptr;
    }
    AccessibleWindow* host_;
};

}  // namespace

QAccessibleInterface* makeWindowAccessible(AccessibleWindow& window) { return new WindowAccessible(window); }

// The first announcement creates the region; later ones reuse it and move it to whichever host
// speaks.
void announceIn(QWidget* host, const QString& text) { announcementRegion(true)->say(host, text); }

// What was last reported about one view. The weak pointer tells the same view from a new one at
// the same address. The raw child pointers serve for comparing lists and must not be dereferenced,
// as those views may be gone.
struct AccessibleChangeWatch::Seen {
    std::weak_ptr<View> view;
    QString name, value;
    std::optional<bool> checked;
    long segment = -1;
    bool enabled = true, showing = true;
    std::vector<const View*> children;
};

AccessibleChangeWatch::AccessibleChangeWatch(AccessibleWindow& window)
    : window_(window), seen_(new std::map<const View*, Seen>) {}

// The map is deleted here because Seen is a complete type in this file.
AccessibleChangeWatch::~AccessibleChangeWatch() { delete seen_; }

void AccessibleChangeWatch::focusChanged() {
    // With no assistive technology listening, no interfaces are created and no events built.
    if (!QAccessible::isActive()) return;
    auto* v = dynamic_cast<View*>(window_.modelWindow().firstResponder());
    if (!v || v->window() != &window_.modelWindow()) return;
    QAccessibleEvent event(accessibleFor(&window_, *v), QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

// Takes a fresh snapshot of the window's accessible views, compares it with the previous one and
// sends an event for each difference. Changes are collected in queues during the walk and sent
// after the new snapshot is stored. A call made while the walk is running returns at once.
void AccessibleChangeWatch::refresh() {
    if (!QAccessible::isActive() || refreshing_) return;
    refreshing_ = true;
    std::map<const View*, Seen> now;
    std::vector<std::pair<QAccessibleInterface*, QAccessible::Event>> events;
    std::vector<std::pair<QAccessibleInterface*, QAccessible::State>> states;
    std::vector<std::pair<QAccessibleInterface*, double>> values;
    std::vector<QString> spoken;
    // The flags set here say which states changed, not what they are now; a listener reads the new
    // values from the interface's state(). That is why unchecking also sets checked.
    auto state = [&](QAccessibleInterface* iface, auto set) {
        QAccessible::State changed;
        set(changed);
        states.emplace_back(iface, changed);
    };
    // A std::function rather than a plain lambda, because the body has to call itself by name for
    // the children.
    std::function<void(View&)> visit = [&](View& v) {
        Seen s;
        s.view = v.sharedFromThis();
        s.name = QString::fromStdString(plainName(v));
        s.value = QString::fromStdString(v.accessibilityValue());
        s.checked = v.accessibilityChecked();
        s.segment = v.accessibilitySelectedSegment();
        auto* control = dynamic_cast<Control*>(&v);
        s.enabled = !control || control->isEnabled();
        s.showing = v.isEffectivelyVisible();
        auto kids = accessibleChildren(v);
        s.children.assign(kids.begin(), kids.end());
        auto old = seen_->find(&v);
        // An entry counts only if its weak pointer still leads to this very view. A new view at a
        // reused address is treated as unknown and is not compared with its predecessor.
        const bool known = old != seen_->end() && old->second.view.lock().get() == &v;
        QAccessibleInterface* iface = accessibleFor(&window_, v);
        if (known) {
            const Seen& o = old->second;
            if (o.name != s.name) events.emplace_back(iface, QAccessible::NameChanged);
            if (o.value != s.value) {
                // Views with a range send their number in a value event of its own; the others
                // send a plain change, and the listener fetches the text.
                if (v.accessibilityRange()) values.emplace_back(iface, v.accessibilityNumericValue());
                else events.emplace_back(iface, QAccessible::ValueChanged);
            }
            if (o.checked != s.checked) state(iface, [](QAccessible::State& c) { c.checked = true; });
            if (o.enabled != s.enabled) state(iface, [](QAccessible::State& c) { c.disabled = true; });
            // Both the changed state and a show or hide event are sent, so a listener following
            // either one learns of it.
            if (o.showing != s.showing) {
                state(iface, [](QAccessible::State& c) { c.invisible = true; });
                events.emplace_back(iface, s.showing ? QAccessible::ObjectShow : QAccessible::ObjectHide);
            }
            if (o.segment != s.segment) {
                // Both ends of the change are reported: moving from segment 0 to 2 flags 0 and 2.
                // The range check skips -1, meaning no selection, and an old index that no longer
                // exists.
                for (long seg : {o.segment, s.segment})
                    if (seg >= 0 && seg < v.accessibilitySegmentCount()) {
                        // The flag must match the one SegmentAccessible::state uses: selected for
                        // a picker's items, checked for a segmented control's segments.
                        const bool picker = v.accessibilityRole() == AccessibilityRole::PopUpButton;
                        state(accessibleFor(&window_, v, int(seg)), [picker](QAccessible::State& c) {
                            if (picker) c.selected = true;
                            else c.checked = true;
                        });
                    }
                events.emplace_back(iface, QAccessible::ValueChanged);
            }
            // The lists are compared by address and order, so adding, removing or moving a child
            // is enough to send a reorder.
            if (o.children != s.children) events.emplace_back(iface, QAccessible::ObjectReorder);
        }
        // A live region speaks when it comes into view with words, and when they change.
        if (v.announcesChanges && s.showing && !s.value.isEmpty() &&
            (!known || !old->second.showing || old->second.value != s.value))
            spoken.push_back(s.value);
        // Moved into the snapshot last, since everything above still reads s. The children are
        // visited from kids, which remains intact.
        now[&v] = std::move(s);
        for (View* c : kids) visit(*c);
    };
    View& content = window_.modelWindow().contentView();
    for (View* c : accessibleChildren(content)) visit(*c);
    // Live regions may sit inside views that are not on the bus themselves.
    std::function<void(View&)> live = [&](View& v) {
        for (auto& c : v.subviews()) {
            // Regions the first walk already recorded are skipped, or their text would be spoken
            // twice.
            if (c->announcesChanges && !now.count(c.get())) {
                Seen s;
                s.view = c->sharedFromThis();
                s.showing = c->isEffectivelyVisible();
                s.value = QString::fromStdString(c->accessibilityValue());
                auto old = seen_->find(c.get());
                const bool known = old != seen_->end() && old->second.view.lock() == c;
                // Same rule as for exposed views. Regions out of sight are recorded too, so that
                // coming into view later counts as a change and is spoken.
                if (s.showing && !s.value.isEmpty() && (!known || !old->second.showing || old->second.value != s.value))
                    spoken.push_back(s.value);
                now[c.get()] = std::move(s);
            }
            // Descends through all subviews, not just the exposed ones, because a region may lie
            // several unexposed levels down.
            live(*c);
        }
    };
    live(content);
    // Must be read before the new snapshot overwrites the old one.
    const bool first = seen_->empty();
    *seen_ = std::move(now);
    // Cleared before any event is sent, so a refresh set off by a listener runs in full and
    // compares against the snapshot just stored.
    refreshing_ = false;
    // Queued announcements are dropped along with the events, so a live region that already has
    // text at the first look stays silent until it changes.
    if (first) return;  // the window's first look: nothing has changed yet
    for (auto& [iface, type] : events) {
        QAccessibleEvent e(iface, type);
        QAccessible::updateAccessibility(&e);
    }
    for (auto& [iface, changed] : states) {
        QAccessibleStateChangeEvent e(iface, changed);
        QAccessible::updateAccessibility(&e);
    }
    for (auto& [iface, value] : values) {
        QAccessibleValueChangeEvent e(iface, value);
        QAccessible::updateAccessibility(&e);
    }
    // Spoken last, after the readers have been told of the changes the words may refer to.
    for (const auto& text : spoken) announceIn(&window_.hostWidget(), text);
}

void drawFocusRing(QPainter& painter, AccessibleWindow& window) {
    Window& w = window.modelWindow();
    auto* v = dynamic_cast<View*>(w.firstResponder());
    // Fields show their own caret; the ring is for the controls the keyboard reached.
    if (!v || v->window() != &w || dynamic_cast<TextField*>(v) || !v->canBecomeKeyView()) return;
    Rect r = v->convertRectTo(v->bounds(), nullptr);
    // The same flip of y as in screenRect, but kept in the widget's coordinates and unrounded,
    // since the painter takes fractions.
    QRectF box(r.minX(), w.frame().height() - r.maxY() + window.top(), r.width(), r.height());
    // The outline runs 3 outside the view and the pen is 3 wide, so the ring covers 1.5 to 4.5
    // outside the edge and leaves the control itself uncovered.
    box.adjust(-3, -3, 3, 3);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = QColor::fromRgb(40, 150, 245);
    accent.setAlphaF(0.85f);
    painter.setPen(QPen(accent, 3));
    painter.setBrush(Qt::NoBrush);
    // Corners are rounded by 8 at most, and by no more than half the shorter side: a box 10 high
    // gets a radius of 5.
    const double radius = std::min(8.0, std::min(box.width(), box.height()) / 2);
    painter.drawRoundedRect(box, radius, radius);
    painter.restore();
}

}  // namespace ui::qt
