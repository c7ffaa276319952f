#pragma once
#include <orvo_ui/geometry.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvo_ui::a11y {

enum class Role { Application, Window, Panel, List, ListItem, Table, Row, Cell, ColumnHeader, Button, Label,
                  TextInput, Dialog, Menu, MenuItem, Toolbar, StatusBar, ProgressIndicator, Image, Group, Tree,
                  TreeItem,
                  // One of a set of options of which exactly one is chosen (a segmented switch).
                  RadioButton };

enum class SortOrder { None, Ascending, Descending };

struct States {
    bool focused = false;
    bool focusable = false;
    bool selected = false;
    bool selectable = false;
    bool busy = false;
    bool disabled = false;
    bool expanded = false;
    bool checked = false;
    bool editable = false;         // text the user can change
    bool multiselectable = false;  // a container whose children can be selected together
};

// One node of the accessibility tree a widget reports; exported to AT-SPI by the toolkit.
struct AccessNode {
    std::string id;
    Role role = Role::Group;
    std::string name;
    std::string description;
    std::string value;
    States states;
    Rect bounds;
    std::vector<std::string> actions;  // e.g. "activate"
    std::vector<AccessNode> children;

    // A table that lists only some of its rows as children (those on screen) still tells how many
    // rows it has and which are selected; each row child tells its index among all rows.
    std::optional<std::size_t> row_count;
    std::vector<std::size_t> selected_rows;
    std::optional<std::size_t> row_index;
    // A column header: how its column orders the rows.
    SortOrder sort = SortOrder::None;
};

// Actions a bridge asks of a row node (by its id) when an assistive technology changes the
// selection through the table; they are not listed among the node's own actions.
inline constexpr const char* kSelectAction = "select";
inline constexpr const char* kDeselectAction = "deselect";

}  // namespace orvo_ui::a11y
