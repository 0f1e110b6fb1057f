#include "desktop/tray.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "desktop/branding.hpp"
#include "util/dbus.hpp"

namespace tray {

std::vector<WindowCommand> commands_for(TrayCommand command) {
  using K = WindowCommand::Kind;
  switch (command) {
    case TrayCommand::None:
      return {};
    case TrayCommand::Show:
      return {{K::Visible, true}, {K::Minimized, false}, {K::Focus}};
    case TrayCommand::Hide:
      return {{K::Visible, false}};
    case TrayCommand::Close:
      return {{K::Close}};
  }
  return {};
}

std::string tooltip_title() { return fmt::format("{} — agents keep running while hidden", "Wendrix"); }

TrayCommand drain_events(EventQueues& queues, const MenuIds& ids, bool window_hidden, bool& force_close) {
  TrayCommand command = TrayCommand::None;
  while (!queues.menu.empty()) {
    MenuId id = queues.menu.front();
    queues.menu.pop_front();
    if (id == ids.force_close) {
      force_close = true;
      return TrayCommand::Close;
    }
    if (id == ids.hide_show) command = window_hidden ? TrayCommand::Show : TrayCommand::Hide;
  }
  while (!queues.item.empty()) {
    ItemEvent e = queues.item.front();
    queues.item.pop_front();
    if (window_hidden && e.kind == ItemEvent::Kind::LeftClickUp && command == TrayCommand::None)
      command = TrayCommand::Show;
  }
  return command;
}

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr MenuId kSeparatorId = 2;

// An icon in the item's form: ARGB32 in network byte order.
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

std::optional<Pixmap> to_pixmap(const branding::IconData& icon) {
  const std::size_t n = static_cast<std::size_t>(icon.width) * icon.height;
  if (n == 0 || icon.rgba.size() != n * 4 || icon.width > 4096 || icon.height > 4096) return std::nullopt;
  Pixmap p{static_cast<std::int32_t>(icon.width), static_cast<std::int32_t>(icon.height), {}};
  p.argb.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    p.argb[i * 4 + 0] = icon.rgba[i * 4 + 3];
    p.argb[i * 4 + 1] = icon.rgba[i * 4 + 0];
    p.argb[i * 4 + 2] = icon.rgba[i * 4 + 1];
    p.argb[i * 4 + 3] = icon.rgba[i * 4 + 2];
  }
  return p;
}

}  // namespace

struct TrayState::Item {
  util::dbus::Bus bus;
  util::dbus::Slot item_slot;
  util::dbus::Slot menu_slot;
  Pixmap icon;
  MenuIds ids;
  std::string hide_show_label = HIDE_LABEL;
  std::uint32_t revision = 1;
  EventQueues queues;
};

namespace {



int append_pixmaps(sd_bus_message* m, const Pixmap* icon) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  if (r < 0) return r;
  if (icon) {
    if ((r = sd_bus_message_open_container(m, 'r', "iiay")) < 0) return r;
    if ((r = sd_bus_message_append(m, "ii", icon->width, icon->height)) < 0) return r;
    if ((r = sd_bus_message_append_array(m, 'y', icon->argb.data(), icon->argb.size())) < 0) return r;
    if ((r = sd_bus_message_close_container(m)) < 0) return r;
  }
  return sd_bus_message_close_container(m);
}

// ---- the status item ---------------------------------------------------------

int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  std::string value;
  if (!std::strcmp(property, "Category")) value = "ApplicationStatus";
  else if (!std::strcmp(property, "Id")) value = "wendrix";
  else if (!std::strcmp(property, "Title")) value = "Wendrix";
  else if (!std::strcmp(property, "Status")) value = "Active";
  return sd_bus_message_append(reply, "s", value.c_str());
}

int get_item(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
             sd_bus_error*) {
  auto* item = static_cast<TrayState::Item*>(userdata);
  if (!std::strcmp(property, "WindowId")) return sd_bus_message_append(reply, "i", 0);
  if (!std::strcmp(property, "ItemIsMenu")) return sd_bus_message_append(reply, "b", 0);
  if (!std::strcmp(property, "Menu")) return sd_bus_message_append(reply, "o", kMenuPath);
  if (!std::strcmp(property, "IconPixmap")) return append_pixmaps(reply, &item->icon);
  if (!std::strcmp(property, "ToolTip")) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r < 0) return r;
    if ((r = sd_bus_message_append(reply, "s", "")) < 0) return r;
    if ((r = append_pixmaps(reply, nullptr)) < 0) return r;
    if ((r = sd_bus_message_append(reply, "ss", tooltip_title().c_str(), "")) < 0) return r;
    return sd_bus_message_close_container(reply);
  }
  // IconName, OverlayIconName, AttentionIconName, IconThemePath: none.
  return sd_bus_message_append(reply, "s", "");
}

// Activate is the left click (reported once the button is up); the others
// are item events the poll drops.
int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<TrayState::Item*>(userdata)->queues.item.push_back({ItemEvent::Kind::LeftClickUp});
  return sd_bus_reply_method_return(m, "");
}

int on_other(sd_bus_message* m, void* userdata, sd_bus_error*) {
  static_cast<TrayState::Item*>(userdata)->queues.item.push_back({ItemEvent::Kind::Other});
  return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_item, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_other, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_other, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", on_other, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// ---- the menu ----------------------------------------------------------------

bool wanted(const std::vector<std::string>& names, const char* name) {
  return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

// One item's properties as a{sv}, limited to the names asked for.
int append_properties(sd_bus_message* m, const TrayState::Item& item, MenuId id,
                      const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  auto entry = [&](const char* key, const char* type, auto value) {
    if (!wanted(names, key) || r < 0) return;
    r = sd_bus_message_append(m, "{sv}", key, type, value);
  };
  if (id == 0) {
    entry("children-display", "s", "submenu");
  } else if (id == kSeparatorId) {
    entry("type", "s", "separator");
  } else {
    const std::string& label = id == item.ids.hide_show ? item.hide_show_label : std::string(FORCE_CLOSE_LABEL);
    entry("label", "s", label.c_str());
    entry("enabled", "b", 1);
    entry("visible", "b", 1);
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

const MenuId kChildren[] = {1, kSeparatorId, 3};

bool known(MenuId id) { return id == 0 || std::find(std::begin(kChildren), std::end(kChildren), id) != std::end(kChildren); }

// (ia{sv}av): an item with its children down to `depth` more levels (-1: all).
int append_layout(sd_bus_message* m, const TrayState::Item& item, MenuId id, int depth,
                  const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r < 0) return r;
  if ((r = sd_bus_message_append(m, "i", id)) < 0) return r;
  if ((r = append_properties(m, item, id, names)) < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "v")) < 0) return r;
  if (id == 0 && depth != 0) {
    for (MenuId child : kChildren) {
      if ((r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)")) < 0) return r;
      if ((r = append_layout(m, item, child, depth - 1, names)) < 0) return r;
      if ((r = sd_bus_message_close_container(m)) < 0) return r;
    }
  }
  if ((r = sd_bus_message_close_container(m)) < 0) return r;
  return sd_bus_message_close_container(m);
}

int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
  char** raw = nullptr;
  int r = sd_bus_message_read_strv(m, &raw);
  if (r < 0) return r;
  for (char** s = raw; s && *s; ++s) {
    out.emplace_back(*s);
    std::free(*s);
  }
  std::free(raw);
  return 0;
}

int on_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& item = *static_cast<TrayState::Item*>(userdata);
  std::int32_t parent = 0, depth = -1;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0) return r;
  std::vector<std::string> names;
  if ((r = read_strings(m, names)) < 0) return r;
  if (!known(parent)) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  sd_bus_message* raw = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
  util::dbus::Message reply(raw);
  if ((r = sd_bus_message_append(reply.get(), "u", item.revision)) < 0) return r;
  if ((r = append_layout(reply.get(), item, parent, depth, names)) < 0) return r;
  return sd_bus_send(nullptr, reply.get(), nullptr);
}

int on_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& item = *static_cast<TrayState::Item*>(userdata);
  const std::int32_t* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0) return r;
  std::vector<MenuId> asked(ids, ids + size / sizeof(std::int32_t));
  std::vector<std::string> names;
  if ((r = read_strings(m, names)) < 0) return r;
  sd_bus_message* raw = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &raw)) < 0) return r;
  util::dbus::Message reply(raw);
  if ((r = sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})")) < 0) return r;
  for (MenuId id : asked) {
    if (!known(id)) continue;
    if ((r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}")) < 0) return r;
    if ((r = sd_bus_message_append(reply.get(), "i", id)) < 0) return r;
    if ((r = append_properties(reply.get(), item, id, names)) < 0) return r;
    if ((r = sd_bus_message_close_container(reply.get())) < 0) return r;
  }
  if ((r = sd_bus_message_close_container(reply.get())) < 0) return r;
  return sd_bus_send(nullptr, reply.get(), nullptr);
}

int on_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  auto& item = *static_cast<TrayState::Item*>(userdata);
  std::int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0) return r;
  const bool is_label = !std::strcmp(name, "label") && (id == item.ids.hide_show || id == item.ids.force_close);
  if (!is_label) return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
  const std::string& label = id == item.ids.hide_show ? item.hide_show_label : std::string(FORCE_CLOSE_LABEL);
  return sd_bus_reply_method_return(m, "v", "s", label.c_str());
}

// Queues a "clicked" event; every other event changes nothing.
void take_event(TrayState::Item& item, MenuId id, const char* event_id) {
  if (!std::strcmp(event_id, "clicked")) item.queues.menu.push_back(id);
}

int on_event(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::int32_t id = 0;
  const char* event_id = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event_id);
  if (r < 0) return r;
  take_event(*static_cast<TrayState::Item*>(userdata), id, event_id);
  return sd_bus_reply_method_return(m, "");
}

int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    std::int32_t id = 0;
    const char* event_id = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &event_id)) < 0) return r;
    std::string event(event_id);
    if ((r = sd_bus_message_skip(m, "vu")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    take_event(*static_cast<TrayState::Item*>(userdata), id, event.c_str());
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  return sd_bus_reply_method_return(m, "ai", 0);
}

int on_about_to_show(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "b", 0); }

int on_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

int get_menu(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  if (!std::strcmp(property, "Version")) return sd_bus_message_append(reply, "u", 3u);
  if (!std::strcmp(property, "TextDirection")) return sd_bus_message_append(reply, "s", "ltr");
  if (!std::strcmp(property, "Status")) return sd_bus_message_append(reply, "s", "normal");
  return sd_bus_message_append(reply, "as", 0);  // IconThemePath
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", on_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

}  // namespace

TrayState::TrayState(std::unique_ptr<Item> item) : item_(std::move(item)) {}
TrayState::TrayState(TrayState&&) noexcept = default;
TrayState& TrayState::operator=(TrayState&&) noexcept = default;
TrayState::~TrayState() = default;

std::optional<TrayState> TrayState::create() {
  auto item = std::make_unique<Item>();
  auto icon = to_pixmap(*branding::icon_data());
  if (!icon) return std::nullopt;
  item->icon = std::move(*icon);

  auto bus = util::dbus::open_session_bus();
  if (!bus) return std::nullopt;
  item->bus = std::move(*bus);
  sd_bus* b = item->bus.get();
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(b, &slot, kItemPath, kItemInterface, kItemVtable, item.get()) < 0) return std::nullopt;
  item->item_slot.reset(slot);
  if (sd_bus_add_object_vtable(b, &slot, kMenuPath, kMenuInterface, kMenuVtable, item.get()) < 0) return std::nullopt;
  item->menu_slot.reset(slot);

  // The usual well-known name; when it is taken the watcher gets our own
  // connection name, and finds the item at its usual path either way.
  static std::atomic<int> serial{0};
  std::string name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++serial);
  if (sd_bus_request_name(b, name.c_str(), 0) < 0) {
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(b, &unique) < 0) return std::nullopt;
    name = unique;
  }
  util::dbus::Error err;
  int r = sd_bus_call_method(b, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem", err.get(), nullptr,
                             "s", name.c_str());
  if (r < 0) return std::nullopt;
  return TrayState(std::move(item));
}

TrayCommand TrayState::poll() {
  util::dbus::process_pending(item_->bus.get());
  return drain_events(item_->queues, item_->ids, window_hidden, force_close);
}

void TrayState::set_hide_show_text(const std::string& text) {
  if (text == item_->hide_show_label) return;
  item_->hide_show_label = text;
  ++item_->revision;
  sd_bus* b = item_->bus.get();
  sd_bus_emit_signal(b, kMenuPath, kMenuInterface, "ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 1,
                     item_->ids.hide_show, 1, "label", "s", text.c_str(), 0);
  sd_bus_emit_signal(b, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", item_->revision, 0);
  sd_bus_flush(b);
}

const std::string& TrayState::hide_show_text() const { return item_->hide_show_label; }

}  // namespace tray
