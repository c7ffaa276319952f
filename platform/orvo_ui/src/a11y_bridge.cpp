/*
 * Mirrors a widget tree's accessibility description onto Qt's accessibility framework, which
 * carries it to AT-SPI clients. AccessBridge::Impl keeps a snapshot of the root widget's
 * AccessNode tree and indexes every node under a path key. NodeIface answers Qt's queries by
 * looking its key up again on each call, so one interface keeps naming the same node across
 * rebuilds. After each frame, frame_done takes a fresh snapshot, compares it with the previous one
 * for the keys Qt has been handed, sends change, reorder and focus events, and retires interfaces
 * whose keys vanished. WindowIface, created through a factory installed once, shows the root node
 * as the window's single child and finds its bridge through a registry.
 */
#include "a11y_bridge.hpp"

#include <orvo_ui/a11y.hpp>
#include <orvo_ui/widget.hpp>

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo_ui {

using a11y::AccessNode;
using a11y::Role;

namespace {

// Where a node sits: keys are paths of ids (index where a sibling has no id or a duplicate one),
// so an interface keeps naming the same node while rows come and go around it. The root's key
// is empty.
struct Slot {
    // Points into the tree the slot was indexed from; frame_done keeps the previous tree alive
    // beside the previous places, so these pointers can still be read while the two are compared.
    const AccessNode* node = nullptr;
    // The parent's key, and below it the children's keys in the node's child order.
    std::string parent;
    std::vector<std::string> children;
};

// Maps each role onto a standard Qt role, which AT-SPI clients understand.
QAccessible::Role qt_role(Role r) {
    switch (r) {
        // Application is reserved for the application object itself in Qt's AT-SPI bridge.
        case Role::Application: return QAccessible::Pane;
        case Role::Window: return QAccessible::Window;
        case Role::Panel: return QAccessible::Pane;
        case Role::List: return QAccessible::List;
        case Role::ListItem: return QAccessible::ListItem;
        case Role::Table: return QAccessible::Table;
        case Role::Row: return QAccessible::Row;
        case Role::Cell: return QAccessible::Cell;
        case Role::ColumnHeader: return QAccessible::ColumnHeader;
        case Role::Button: return QAccessible::Button;
        case Role::Label: return QAccessible::StaticText;
        case Role::TextInput: return QAccessible::EditableText;
        case Role::Dialog: return QAccessible::Dialog;
        case Role::Menu: return QAccessible::PopupMenu;
        case Role::MenuItem: return QAccessible::MenuItem;
        case Role::Toolbar: return QAccessible::ToolBar;
        case Role::StatusBar: return QAccessible::StatusBar;
        case Role::ProgressIndicator: return QAccessible::ProgressBar;
        case Role::Image: return QAccessible::Graphic;
        case Role::Group: return QAccessible::Grouping;
        case Role::Tree: return QAccessible::Tree;
        case Role::TreeItem: return QAccessible::TreeItem;
        case Role::RadioButton: return QAccessible::RadioButton;
    }
    // Reached only for a value outside the listed enumerators; a plain grouping is reported then.
    return QAccessible::Grouping;
}

// Reports implied capabilities as well: a focused node is also focusable, a selected one
// selectable, and a checked node or any radio button checkable. Expandable is set only while
// expanded is set.
QAccessible::State qt_state(const AccessNode& n) {
    QAccessible::State s;
    s.focused = n.states.focused;
    s.focusable = n.states.focusable || n.states.focused;
    s.selected = n.states.selected;
    s.selectable = n.states.selectable || n.states.selected;
    s.busy = n.states.busy;
    s.disabled = n.states.disabled;
    s.expanded = n.states.expanded;
    s.expandable = n.states.expanded;
    s.checked = n.states.checked;
    s.checkable = n.states.checked || n.role == Role::RadioButton;
    s.editable = n.states.editable;
    s.multiSelectable = n.states.multiselectable;
    // A node other than a text input is read-only when its value is non-empty and it is not
    // editable, such as a label whose value is "Current folder: …".
    s.readOnly = n.role != Role::TextInput && !n.states.editable && !n.value.empty();
    return s;
}

// The state bits that differ between two nodes.
QAccessible::State changed_states(const AccessNode& a, const AccessNode& b) {
    QAccessible::State s;
    const auto& x = a.states;
    const auto& y = b.states;
    s.focused = x.focused != y.focused;
    s.focusable = x.focusable != y.focusable;
    s.selected = x.selected != y.selected;
    s.selectable = x.selectable != y.selectable;
    s.busy = x.busy != y.busy;
    s.disabled = x.disabled != y.disabled;
    s.expanded = x.expanded != y.expanded;
    s.checked = x.checked != y.checked;
    s.editable = x.editable != y.editable;
    s.multiSelectable = x.multiselectable != y.multiselectable;
    return s;
}

// Our action names against Qt's standard ones, which AT-SPI clients know.
struct ActionName {
    const char* ours;
    const QString& (*qt)();
};
// "activate" and "press" both map to the press action, so actionNames lists it once, and doAction
// runs whichever of the two the node lists first.
constexpr ActionName kActions[] = {
    {"activate", &QAccessibleActionInterface::pressAction},
    {"press", &QAccessibleActionInterface::pressAction},
    {"focus", &QAccessibleActionInterface::setFocusAction},
    {"toggle", &QAccessibleActionInterface::toggleAction},
    {"increase", &QAccessibleActionInterface::increaseAction},
    {"decrease", &QAccessibleActionInterface::decreaseAction},
    {"show_menu", &QAccessibleActionInterface::showMenuAction},
};

// A name with no standard counterpart is passed through unchanged, so clients see it and can
// invoke it under our own name.
QString qt_action(const std::string& ours) {
    for (const auto& a : kActions)
        if (ours == a.ours) return a.qt();
    return QString::fromStdString(ours);
}

// Links a window to its bridge, so that the factory and WindowIface, which Qt reaches only through
// a QObject, can find the bridge.
struct Registry {
    QWindow* window;
    AccessBridge::Impl* impl;
};
// Touched on the UI thread only.
std::vector<Registry>& registry() {
    static std::vector<Registry> r;
    return r;
}

// Linear scan; returns nullptr once the bridge is destroyed, and WindowIface then reports no
// children.
AccessBridge::Impl* impl_for(const QWindow* w) {
    for (const auto& r : registry())
        if (r.window == w) return r.impl;
    return nullptr;
}

// Declared here so the AccessBridge constructor can install it.
QAccessibleInterface* factory(const QString&, QObject* object);

}  // namespace

struct AccessBridge::Impl {
    QWindow& window;
    const Widget& root;
    ActionFn act;

    // Kept on the heap so that moving the pointer out in rebuild leaves every node at its address,
    // including those the old places point into.
    std::unique_ptr<AccessNode> tree;  // a stable address: places point into it
    std::unordered_map<std::string, Slot> places;
    // True until the first rebuild, and again whenever frame_done skips a frame because no client
    // listens; slot() then rebuilds on the next query.
    bool stale = true;
    // Interfaces handed to Qt (which owns them), by key; they outlive the nodes they name
    // until the next frame, so a query in flight never meets a deleted interface.
    std::unordered_map<std::string, QAccessible::Id> ifaces;
    // The key that last received a Focus event, so that one is sent only when focus moves.
    std::optional<std::string> focused_key;

    Impl(QWindow& w, const Widget& r, ActionFn a) : window(w), root(r), act(std::move(a)) {}

    // Key example: under the root, a child with id "files" gets "files", and a child of it without
    // an id at index 2 gets "files/#2". Each child is indexed with this node's key as its parent.
    void index(const AccessNode& n, const std::string& key, const std::string& parent) {
        Slot& s = places[key];
        s.node = &n;
        s.parent = parent;
        s.children.reserve(n.children.size());
        for (size_t i = 0; i < n.children.size(); ++i) {
            const AccessNode& c = n.children[i];
            std::string seg = c.id.empty() ? "#" + std::to_string(i) : c.id;
            std::string k = key.empty() ? seg : key + "/" + seg;
            // A duplicate id gets its index appended: a second "row" at index 5 under "files"
            // becomes "files/row#5".
            if (places.contains(k)) k += "#" + std::to_string(i);
            s.children.push_back(k);
            index(c, s.children.back(), key);
        }
    }

    // Returns the previous tree so the caller can compare.
    std::pair<std::unique_ptr<AccessNode>, std::unordered_map<std::string, Slot>> rebuild() {
        // Hands the current tree and places to the caller; places is then reset so indexing starts
        // from a known empty map.
        auto old = std::make_pair(std::move(tree), std::move(places));
        places = {};
        // When the root reports no node, tree stays empty and places has no entries, so every
        // lookup fails and the window shows no child.
        if (auto n = root.access_node()) {
            tree = std::make_unique<AccessNode>(std::move(*n));
            index(*tree, {}, {});
        }
        // Cleared even when the root had no node, so an empty tree is not rebuilt on every query.
        stale = false;
        return old;
    }

    // Every NodeIface query goes through here, which is how the first query after a skipped frame
    // triggers the rebuild. The returned pointer is valid only until the next rebuild.
    const Slot* slot(const std::string& key) {
        if (stale) (void)rebuild();
        auto it = places.find(key);
        return it == places.end() ? nullptr : &it->second;
    }

    const AccessNode* node(const std::string& key) {
        const Slot* s = slot(key);
        return s ? s->node : nullptr;
    }

    QAccessibleInterface* iface_for(const std::string& key);

    // The child of a table that stands for a row, when that row is on screen.
    std::optional<std::string> row_key(const std::string& table, int row) {
        const Slot* s = slot(table);
        if (!s || row < 0) return std::nullopt;
        for (const auto& k : s->children)
            if (const AccessNode* c = node(k); c && c->row_index && *c->row_index == std::size_t(row)) return k;
        return std::nullopt;
    }
    // A cell for a row that is not on screen; Qt dereferences every cell it asks a table for.
    QAccessibleInterface* offscreen_cell(const std::string& table, int row);
    // Zero means no offscreen cell has been registered yet.
    QAccessible::Id offscreen_id = 0;

    // Asks the root widget to perform an action on a node; copies, since it may rebuild the tree.
    bool act_on(const std::string& key, const std::string& action) {
        const AccessNode* n = node(key);
        if (!n || n->id.empty()) return false;
        std::string id = n->id;
        return act(id, action);
    }

    // Goes through Qt, which for a registered window returns the WindowIface the factory created.
    QAccessibleInterface* window_iface() { return QAccessible::queryAccessibleInterface(&window); }

    // Maps window-local bounds to screen coordinates. Any non-finite edge, such as those of an
    // unclipped rectangle, gives an empty rect.
    QRect to_screen(const Rect& r) const {
        if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.right) || !std::isfinite(r.bottom))
            return {};
        // Rows scrolled far away still convert to int without overflow.
        auto px = [](float v) { return int(std::lround(std::clamp(v, -1e6f, 1e6f))); };
        QPoint tl = window.mapToGlobal(QPoint(px(r.left), px(r.top)));
        // Width and height come from the rounded edges and never go below zero.
        return QRect(tl, QSize(std::max(0, px(r.right) - px(r.left)), std::max(0, px(r.bottom) - px(r.top))));
    }

    // The deepest focused node along the first focused branch.
    std::optional<std::string> find_focused() const {
        std::optional<std::string> found;
        std::string key;
        for (;;) {
            auto it = places.find(key);
            if (it == places.end()) return found;
            if (it->second.node->states.focused) found = key;
            const std::string* next = nullptr;
            for (const auto& c : it->second.children)
                if (has_focus_below(c)) {
                    next = &c;
                    break;
                }
            if (!next) return found;
            key = *next;
        }
    }
    // Counts the node itself, then searches its subtree depth first.
    bool has_focus_below(const std::string& key) const {
        auto it = places.find(key);
        if (it == places.end()) return false;
        if (it->second.node->states.focused) return true;
        for (const auto& c : it->second.children)
            if (has_focus_below(c)) return true;
        return false;
    }

    void frame_done();
    void send(QAccessibleEvent& ev) { QAccessible::updateAccessibility(&ev); }
};

namespace {

// One interface per key, holding the key rather than a node pointer, so it outlives rebuilds. Each
// call looks the node up again, and the interface turns invalid once its key disappears.
class NodeIface final : public QAccessibleInterface,
                        public QAccessibleTextInterface,
                        public QAccessibleActionInterface,
                        public QAccessibleTableInterface,
                        public QAccessibleTableCellInterface {
public:
    NodeIface(AccessBridge::Impl& b, std::string key) : b_(b), key_(std::move(key)) {}

    const std::string& key() const { return key_; }

    bool isValid() const override { return b_.node(key_) != nullptr; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return &b_.window; }

    // The root node, or a node whose key no longer exists, reports the window as its parent.
    QAccessibleInterface* parent() const override {
        const Slot* s = b_.slot(key_);
        if (!s || key_.empty()) return b_.window_iface();
        return b_.iface_for(s->parent);
    }
    QAccessibleInterface* child(int i) const override {
        const Slot* s = b_.slot(key_);
        if (!s || i < 0 || size_t(i) >= s->children.size()) return nullptr;
        return b_.iface_for(s->children[size_t(i)]);
    }
    int childCount() const override {
        const Slot* s = b_.slot(key_);
        return s ? int(s->children.size()) : 0;
    }
    // Matches by key, so only another NodeIface can be found among the children.
    int indexOfChild(const QAccessibleInterface* c) const override {
        auto* n = dynamic_cast<const NodeIface*>(c);
        const Slot* s = b_.slot(key_);
        if (!n || !s) return -1;
        for (size_t i = 0; i < s->children.size(); ++i)
            if (s->children[i] == n->key_) return int(i);
        return -1;
    }
    // Qt passes screen coordinates, which are tested against each child's converted bounds.
    QAccessibleInterface* childAt(int x, int y) const override {
        const Slot* s = b_.slot(key_);
        if (!s) return nullptr;
        // Later children are drawn on top.
        for (auto it = s->children.rbegin(); it != s->children.rend(); ++it)
            if (const AccessNode* c = b_.node(*it); c && b_.to_screen(c->bounds).contains(x, y))
                return b_.iface_for(*it);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        const AccessNode* n = b_.node(key_);
        if (!n) return {};
        switch (t) {
            case QAccessible::Name: return QString::fromStdString(n->name);
            case QAccessible::Description: return QString::fromStdString(n->description);
            case QAccessible::Value: return QString::fromStdString(n->value);
            default: return {};
        }
    }
    // Ignored: names, descriptions and values come only from the widget tree.
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const AccessNode* n = b_.node(key_);
        return n ? b_.to_screen(n->bounds) : QRect();
    }
    QAccessible::Role role() const override {
        const AccessNode* n = b_.node(key_);
        return n ? qt_role(n->role) : QAccessible::NoRole;
    }
    // A node with no slot reports only invalid. Otherwise it is offscreen when its screen rect
    // misses the window, which includes the empty rect of non-finite bounds.
    QAccessible::State state() const override {
        const AccessNode* n = b_.node(key_);
        QAccessible::State s;
        if (!n) {
            s.invalid = true;
            return s;
        }
        s = qt_state(*n);
        QRect win(b_.window.mapToGlobal(QPoint(0, 0)), b_.window.size());
        s.offscreen = !rect().intersects(win);
        return s;
    }

    // Each extra interface is offered only where the node has the data for it: a value or
    // editability for text, actions, a row count for a table, a row index for a cell.
    void* interface_cast(QAccessible::InterfaceType t) override {
        const AccessNode* n = b_.node(key_);
        if (!n) return nullptr;
        // The value is text ("Current folder: …"), which AT-SPI carries through its Text interface.
        if (t == QAccessible::TextInterface && (!n->value.empty() || n->states.editable))
            return static_cast<QAccessibleTextInterface*>(this);
        if (t == QAccessible::ActionInterface && !n->actions.empty())
            return static_cast<QAccessibleActionInterface*>(this);
        if (t == QAccessible::TableInterface && n->row_count) return static_cast<QAccessibleTableInterface*>(this);
        if (t == QAccessible::TableCellInterface && n->row_index) return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // Read-only text: the node's value.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    // Editing happens at the end of the text as far as a reader knows; the rest is read-only.
    int cursorPosition() const override {
        // An editable node reports its caret after the last character; any other node reports 0.
        const AccessNode* n = b_.node(key_);
        return n && n->states.editable ? characterCount() : 0;
    }
    void setCursorPosition(int) override {}
    // Clamps the range to the value. With "abc", text(1, 99) gives "bc"; an end below 0 means the
    // end of the text; text(5, 2) clamps start to 2 and gives "".
    QString text(int start, int end) const override {
        QString v = value();
        if (end < 0 || end > v.size()) end = int(v.size());
        start = std::clamp(start, 0, end);
        return v.mid(start, end - start);
    }
    // Counted in UTF-16 units, the unit QString measures in.
    int characterCount() const override { return int(value().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // The whole text is one run without attributes.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // Several of our names can map to one Qt name; each appears once.
    QStringList actionNames() const override {
        QStringList out;
        if (const AccessNode* n = b_.node(key_))
            for (const auto& a : n->actions)
                if (QString q = qt_action(a); !out.contains(q)) out.push_back(q);
        return out;
    }
    // Runs the first of the node's actions whose Qt name matches; unknown names do nothing.
    void doAction(const QString& name) override {
        const AccessNode* n = b_.node(key_);
        if (!n) return;
        for (const auto& a : n->actions)
            if (qt_action(a) == name) {
                // Copies: the action may rebuild the tree the node lives in.
                std::string id = n->id, action = a;
                (void)b_.act(id, action);
                return;
            }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // Table: every row counts, though only those on screen are children. One column: a row is one
    // cell whose description carries the other columns, so a reader says each row once.
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // A row on screen answers with its own interface; any other row answers with the shared
    // offscreen cell.
    QAccessibleInterface* cellAt(int row, int) const override {
        if (auto k = b_.row_key(key_, row)) return b_.iface_for(*k);
        return b_.offscreen_cell(key_, row);
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        for (int r : selectedRows())
            if (auto k = b_.row_key(key_, r))
                if (QAccessibleInterface* i = b_.iface_for(*k)) out.push_back(i);
        return out;
    }
    // The column's name is the name of the matching column header child.
    QString columnDescription(int column) const override {
        QAccessibleInterface* h = header(column);
        return h ? h->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int row) const override {
        auto k = b_.row_key(key_, row);
        const AccessNode* n = k ? b_.node(*k) : nullptr;
        return n ? QString::fromStdString(n->description) : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override { return 1; }
    // Clamped to int: a row count of 5e9 reports INT_MAX.
    int rowCount() const override {
        const AccessNode* n = b_.node(key_);
        return n && n->row_count ? int(std::min<std::size_t>(*n->row_count, INT_MAX)) : 0;
    }
    QList<int> selectedColumns() const override { return {}; }
    // Row indices above INT_MAX cannot be expressed to Qt and are left out.
    QList<int> selectedRows() const override {
        QList<int> out;
        if (const AccessNode* n = b_.node(key_))
            for (std::size_t r : n->selected_rows)
                if (r <= std::size_t(INT_MAX)) out.push_back(int(r));
        return out;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return row >= 0 && selectedRows().contains(row); }
    // Goes through row_key, so only rows on screen can be selected or deselected; any other row
    // returns false.
    bool selectRow(int row) override { return select(row, a11y::kSelectAction); }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override { return select(row, a11y::kDeselectAction); }
    bool unselectColumn(int) override { return false; }
    // Changes reach clients through frame_done's events instead.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // Table cell: a row child.
    bool isSelected() const override {
        // As a table cell, a row child reports its own selected flag.
        const AccessNode* n = b_.node(key_);
        return n && n->states.selected;
    }
    // Takes the parent as the table and offers its first column header, since a row is the table's
    // only column.
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const Slot* s = b_.slot(key_);
        auto* table = s ? dynamic_cast<NodeIface*>(b_.iface_for(s->parent)) : nullptr;
        QAccessibleInterface* h = table ? table->header(0) : nullptr;
        return h ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    // Minus one when the node is not a row.
    int rowIndex() const override {
        const AccessNode* n = b_.node(key_);
        return n && n->row_index ? int(std::min<std::size_t>(*n->row_index, INT_MAX)) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    // The n-th column header child of this table.
    QAccessibleInterface* header(int column) const {
        // Counts only column header children. For header(1) with children [header a, header b,
        // row], a takes column from 1 to 0 without matching and b matches.
        const Slot* s = b_.slot(key_);
        if (!s || column < 0) return nullptr;
        for (const auto& k : s->children)
            if (const AccessNode* c = b_.node(k); c && c->role == Role::ColumnHeader && column-- == 0)
                return b_.iface_for(k);
        return nullptr;
    }
    // Sends the row's node the given select or deselect action through the root widget.
    bool select(int row, const char* action) {
        auto k = b_.row_key(key_, row);
        return k && b_.act_on(*k, action);
    }

    QString value() const {
        const AccessNode* n = b_.node(key_);
        return n ? QString::fromStdString(n->value) : QString();
    }

    AccessBridge::Impl& b_;
    std::string key_;
};

// Stands for a row of a table that is not on screen. One per bridge, re-aimed at each request:
// Qt asks it for its row or selection right after the table hands it out.
class OffscreenCell final : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // Aim sets the table key and row that the next questions are answered for.
    explicit OffscreenCell(AccessBridge::Impl& b) : b_(b) {}
    void aim(std::string table, int row) {
        table_ = std::move(table);
        row_ = row;
    }

    bool isValid() const override { return true; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return &b_.window; }
    QAccessibleInterface* parent() const override { return b_.iface_for(table_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    // Always selectable, offscreen and invisible; selected only when the table lists the row.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.selectable = true;
        s.selected = isSelected();
        s.offscreen = true;
        s.invisible = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface ? static_cast<QAccessibleTableCellInterface*>(this) : nullptr;
    }

    // Reads the table's selected_rows, so selection stays right for rows that have no node.
    bool isSelected() const override {
        const AccessNode* n = b_.node(table_);
        return n && row_ >= 0 && std::ranges::find(n->selected_rows, std::size_t(row_)) != n->selected_rows.end();
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    AccessBridge::Impl& b_;
    std::string table_;
    int row_ = -1;
};

// Qt owns this object for the window's lifetime; it reaches its bridge through the registry on
// each call, so it keeps working, empty, after the bridge is gone.
class WindowIface final : public QAccessibleObject {
public:
    explicit WindowIface(QWindow* w) : QAccessibleObject(w), w_(w) {}

    QWindow* window() const override { return w_; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
    int childCount() const override {
        auto* b = impl_for(w_);
        // node({}) rebuilds first when stale, so a client's first question gets a current tree.
        return b && b->node({}) ? 1 : 0;
    }
    QAccessibleInterface* child(int i) const override {
        auto* b = impl_for(w_);
        return b && i == 0 ? b->iface_for({}) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* c) const override {
        auto* n = dynamic_cast<const NodeIface*>(c);
        // Only the root node's interface is a child of the window.
        return n && n->key().empty() && impl_for(w_) ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        QAccessibleInterface* c = child(0);
        return c && c->rect().contains(x, y) ? c : nullptr;
    }
    // Rebuilds explicitly when stale, since find_focused reads places directly instead of through
    // slot().
    QAccessibleInterface* focusChild() const override {
        auto* b = impl_for(w_);
        if (!b) return nullptr;
        if (b->stale) (void)b->rebuild();
        auto k = b->find_focused();
        return k ? b->iface_for(*k) : nullptr;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? w_->title() : QString();
    }
    QRect rect() const override { return QRect(w_->mapToGlobal(QPoint(0, 0)), w_->size()); }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.active = w_->isActive();
        s.focusable = true;
        s.focused = w_->isActive();
        s.invisible = !w_->isVisible();
        s.sizeable = true;
        return s;
    }

private:
    QWindow* w_;
};

// Qt asks this for objects it has no interface for; any object other than a registered window gets
// nullptr.
QAccessibleInterface* factory(const QString&, QObject* object) {
    for (const auto& r : registry())
        if (r.window == object) return new WindowIface(r.window);
    return nullptr;
}

}  // namespace

// Returns nullptr for a key not in the current tree. An interface Qt still knows is reused;
// otherwise a new one is registered, and Qt owns it.
QAccessibleInterface* AccessBridge::Impl::iface_for(const std::string& key) {
    if (!slot(key)) return nullptr;
    if (auto it = ifaces.find(key); it != ifaces.end())
        if (QAccessibleInterface* i = QAccessible::accessibleInterface(it->second)) return i;
    auto* i = new NodeIface(*this, key);
    ifaces[key] = QAccessible::registerAccessibleInterface(i);
    return i;
}

// The single cell is created on first use and re-aimed at each request; its id is only ever
// registered for an OffscreenCell.
QAccessibleInterface* AccessBridge::Impl::offscreen_cell(const std::string& table, int row) {
    auto* cell = offscreen_id ? static_cast<OffscreenCell*>(QAccessible::accessibleInterface(offscreen_id)) : nullptr;
    if (!cell) {
        cell = new OffscreenCell(*this);
        offscreen_id = QAccessible::registerAccessibleInterface(cell);
    }
    cell->aim(table, row);
    return cell;
}

// Rebuilds, diffs the keys clients hold, sends events, then deletes interfaces whose keys
// vanished.
void AccessBridge::Impl::frame_done() {
    if (!QAccessible::isActive()) {
        // Nobody listens: build nothing now; the first query rebuilds.
        stale = true;
        return;
    }
    // Holding the old tree until the end of this function keeps the old slots' node pointers
    // readable during the comparison.
    auto [old_tree, old_places] = rebuild();

    // Only nodes a client has seen can have changed for it.
    std::vector<QAccessible::Id> retired;
    std::vector<std::pair<QAccessible::Id, std::string>> reordered;
    // Only keys with an interface are visited, since a client has seen only those nodes.
    for (auto it = ifaces.begin(); it != ifaces.end();) {
        auto now = places.find(it->first);
        // Removed from the map now, but deleted only after this frame's events have gone out.
        if (now == places.end()) {
            retired.push_back(it->second);
            it = ifaces.erase(it);
            continue;
        }
        auto before = old_places.find(it->first);
        QAccessibleInterface* i = QAccessible::accessibleInterface(it->second);
        // A key that is new since the last tree, or whose interface Qt has already deleted, has
        // nothing to compare with.
        if (before == old_places.end() || !i) {
            ++it;
            continue;
        }
        const AccessNode& a = *before->second.node;
        const AccessNode& b = *now->second.node;
        if (a.name != b.name) {
            QAccessibleEvent ev(i, QAccessible::NameChanged);
            send(ev);
        }
        if (a.description != b.description) {
            QAccessibleEvent ev(i, QAccessible::DescriptionChanged);
            send(ev);
        }
        // A value change is announced both as a whole-text replacement from offset 0 and as a
        // value change.
        if (a.value != b.value) {
            QString ov = QString::fromStdString(a.value), nv = QString::fromStdString(b.value);
            QAccessibleTextUpdateEvent text(i, 0, ov, nv);
            send(text);
            QAccessibleValueChangeEvent value(i, nv);
            send(value);
        }
        QAccessible::State changed = changed_states(a, b);
        if (changed != QAccessible::State()) {
            QAccessibleStateChangeEvent ev(i, changed);
            send(ev);
        }
        // Selection is also announced as a selection add or remove, besides the state change
        // above.
        if (a.states.selected != b.states.selected) {
            QAccessibleEvent ev(i, b.states.selected ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
            send(ev);
        }
        // Any difference in child keys, whether added, removed or reordered, queues a reorder
        // event once the loop is done.
        if (before->second.children != now->second.children) reordered.emplace_back(it->second, it->first);
        ++it;
    }
    // The root node appearing or vanishing changes the window's child count.
    if (bool(old_tree) != bool(tree)) {
        if (QAccessibleInterface* w = window_iface()) {
            QAccessibleEvent ev(w, QAccessible::ObjectReorder);
            send(ev);
        }
    }
    for (const auto& [id, key] : reordered)
        if (QAccessibleInterface* i = QAccessible::accessibleInterface(id)) {
            QAccessibleEvent ev(i, QAccessible::ObjectReorder);
            send(ev);
        }

    // Sent only when focus moves. Since focused_key is cleared when nothing is focused, focus
    // returning to the same node is announced again.
    std::optional<std::string> focus = find_focused();
    if (focus && focus != focused_key)
        if (QAccessibleInterface* i = iface_for(*focus)) {
            QAccessibleEvent ev(i, QAccessible::Focus);
            send(ev);
        }
    focused_key = std::move(focus);

    for (QAccessible::Id id : retired) QAccessible::deleteAccessibleInterface(id);
}

// Every bridge registers its window; the factory is installed once per process, by the first
// bridge.
AccessBridge::AccessBridge(QWindow& window, const Widget& root, ActionFn act)
    : impl_(std::make_unique<Impl>(window, root, std::move(act))) {
    static const bool installed = (QAccessible::installFactory(&factory), true);
    (void)installed;
    registry().push_back({&window, impl_.get()});
}

// Leaves the registry first so WindowIface stops reaching this Impl, then deletes the interfaces
// it registered.
AccessBridge::~AccessBridge() {
    std::erase_if(registry(), [&](const Registry& r) { return r.impl == impl_.get(); });
    // The window's own interface stays with Qt until the window goes; it now reports no children.
    for (const auto& [key, id] : impl_->ifaces) QAccessible::deleteAccessibleInterface(id);
    if (impl_->offscreen_id) QAccessible::deleteAccessibleInterface(impl_->offscreen_id);
}

// To be called after each frame is drawn.
void AccessBridge::frame_done() { impl_->frame_done(); }

// The window's own interface, as Qt holds it.
QAccessibleInterface* AccessBridge::window_interface() const { return impl_->window_iface(); }

}  // namespace orvo_ui
