// The screen on the desktop's accessibility bus (AT-SPI), through ATK and its
// AT-SPI bridge. Built as a module of its own that the window layer loads only
// when the desktop's accessibility bus exists, so that a launcher without a
// screen reader never loads ATK, GLib or the bridge.
//
// The tree: the application and its frame "AMBREVAST" (a window that says when it
// gains and loses the desktop's focus); in the frame a status bar with the status
// line and the messages spoken as they come, the version list (a list of list
// items, one selected), the release notes (read-only text), the buttons REFRESH,
// REMOVE and PLAY/INSTALL, the progress bar while an install runs, the notice
// (with COPY LOG and PLAY with another version while it names a failed run),
// the launcher-update banner while it is offered, and the close button.
//
// Threads: the bridge's own thread runs GLib's main context, which nothing else
// in the program uses; every ATK object is made, changed and asked on it, so a
// screen reader's calls are answered at once, not once a frame. The window
// thread only hands over models and focus changes (under `mu`) and wakes it;
// what the bus asks for goes to the screen through the Host, which queues it for
// the window thread, as a click.

#include <atk-bridge.h>
#include <atk/atk.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/a11y/model.h"
#include "platform/mutex.h"

namespace {

using launcher::a11y::Control;
using launcher::a11y::Host;
using launcher::a11y::Model;

struct Bridge;

// What the bridge keeps of one accessible object.
struct Node {
  Bridge* bridge = nullptr;
  AtkObject* parent = nullptr;
  std::vector<AtkObject*> kids;  // the children shown now, in order
  Control control = Control::none;
  int64_t row = -1;  // a version row: its index
  bool sensitive = true, focusable = false, focused = false, selected = false, active = false,
       showing = true;
  std::string text;   // the notes' text
  int64_t value = 0;  // the progress bar's percent
};

// The GObject types: a plain node, the frame (a window), one that acts (buttons,
// rows), the list, the progress bar and the notes.
struct AvNode {
  AtkObject parent;
  Node* node;
};
struct AvNodeClass {
  AtkObjectClass parent;
};

GType av_node_get_type();
GType av_frame_get_type();
GType av_action_get_type();
GType av_list_get_type();
GType av_bar_get_type();
GType av_text_get_type();

Node* nodeOf(gpointer o) { return reinterpret_cast<AvNode*>(o)->node; }

// Everything the bridge shows, and the screen it asks.
struct Bridge {
  Host host;
  // The bridge's thread alone touches these.
  Model model;
  AtkObject *app = nullptr, *frame = nullptr, *statusBar = nullptr, *status = nullptr,
            *list = nullptr, *notes = nullptr, *refresh = nullptr, *remove = nullptr,
            *play = nullptr, *bar = nullptr, *notice = nullptr, *banner = nullptr, *close = nullptr,
            *copyLog = nullptr, *playOther = nullptr;
  std::vector<AtkObject*> rows;
  std::deque<AtkObject*> spoken;  // the last messages spoken, newest last
  bool quiet = false;             // showing the first model: nothing is spoken
  // What the AT-SPI bridge listens to (emission hook: its signal). It listens
  // only while a screen reader has asked for events: before that, nothing is said.
  std::map<guint, guint> hooks;

  // Handed over by the window thread.
  platform::Mutex mu;
  std::optional<Model> nextModel GUARDED_BY(mu);
  std::optional<bool> nextActive GUARDED_BY(mu);
  bool scheduled GUARDED_BY(mu) = false;  // a call of takeHandedOver is on its way
  std::atomic<bool> stopping{false};
  std::thread thread;
};

Bridge* theBridge = nullptr;  // the one bridge of the process, for the AtkUtil hooks

// --- the plain node ---------------------------------------------------------

G_DEFINE_TYPE(AvNode, av_node, ATK_TYPE_OBJECT)

gint nodeChildren(AtkObject* o) { return static_cast<gint>(nodeOf(o)->kids.size()); }

AtkObject* nodeChild(AtkObject* o, gint i) {
  const auto& kids = nodeOf(o)->kids;
  if (i < 0 || i >= static_cast<gint>(kids.size())) return nullptr;
  return ATK_OBJECT(g_object_ref(kids[static_cast<size_t>(i)]));
}

gint nodeIndex(AtkObject* o) {
  Node* n = nodeOf(o);
  if (!n->parent) return -1;
  const auto& siblings = nodeOf(n->parent)->kids;
  auto it = std::find(siblings.begin(), siblings.end(), o);
  return it == siblings.end() ? -1 : static_cast<gint>(it - siblings.begin());
}

AtkStateSet* nodeStates(AtkObject* o) {
  AtkStateSet* s = ATK_OBJECT_CLASS(av_node_parent_class)->ref_state_set(o);
  Node* n = nodeOf(o);
  if (n->showing) {
    atk_state_set_add_state(s, ATK_STATE_VISIBLE);
    atk_state_set_add_state(s, ATK_STATE_SHOWING);
  }
  if (n->sensitive) {
    atk_state_set_add_state(s, ATK_STATE_ENABLED);
    atk_state_set_add_state(s, ATK_STATE_SENSITIVE);
  }
  if (n->focusable) atk_state_set_add_state(s, ATK_STATE_FOCUSABLE);
  if (n->focused) atk_state_set_add_state(s, ATK_STATE_FOCUSED);
  if (n->row >= 0) atk_state_set_add_state(s, ATK_STATE_SELECTABLE);
  if (n->selected) atk_state_set_add_state(s, ATK_STATE_SELECTED);
  if (n->active) atk_state_set_add_state(s, ATK_STATE_ACTIVE);
  if (atk_object_get_role(o) == ATK_ROLE_TEXT) {
    atk_state_set_add_state(s, ATK_STATE_READ_ONLY);
    atk_state_set_add_state(s, ATK_STATE_MULTI_LINE);
  }
  return s;
}

AtkAttributeSet* nodeAttributes(AtkObject* o) {
  // The status line and the notice speak for themselves when they change.
  if (atk_object_get_role(o) != ATK_ROLE_LABEL) return nullptr;
  auto* live = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  live->name = g_strdup("live");
  live->value = g_strdup("polite");
  return g_slist_append(nullptr, live);
}

void nodeFinalize(GObject* o) {
  delete nodeOf(o);
  G_OBJECT_CLASS(av_node_parent_class)->finalize(o);
}

void av_node_class_init(AvNodeClass* k) {
  auto* a = ATK_OBJECT_CLASS(k);
  a->get_n_children = nodeChildren;
  a->ref_child = nodeChild;
  a->get_index_in_parent = nodeIndex;
  a->ref_state_set = nodeStates;
  a->get_attributes = nodeAttributes;
  G_OBJECT_CLASS(k)->finalize = nodeFinalize;
  // What a screen reader speaks without being asked. The toolkit library has the
  // signal from version 2.46 on; an older one gets it here.
  if (!g_signal_lookup("announcement", ATK_TYPE_OBJECT)) {
    g_signal_new("announcement", G_TYPE_FROM_CLASS(k), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                 nullptr, G_TYPE_NONE, 1, G_TYPE_STRING);
  }
}

void av_node_init(AvNode* self) { self->node = new Node; }

// A node type that adds interfaces to the plain node and nothing else: its
// structures before G_DEFINE_TYPE_WITH_CODE, its empty initialisers after.
#define AV_NODE_STRUCTS(Name) \
  struct Name {               \
    AvNode parent;            \
  };                          \
  struct Name##Class {        \
    AvNodeClass parent;       \
  };
#define AV_NODE_INITS(Name, name)         \
  void name##_class_init(Name##Class*) {} \
  void name##_init(Name*) {}

// --- the frame: a window, whose activation a screen reader follows ----------

// The window's signals (create, activate, deactivate, ...) are the interface's
// own; it has no methods.
void windowInit(AtkWindowIface*) {}

AV_NODE_STRUCTS(AvFrame)
G_DEFINE_TYPE_WITH_CODE(AvFrame, av_frame, av_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_WINDOW, windowInit))
AV_NODE_INITS(AvFrame, av_frame)

// --- buttons and rows: one action, and focus -------------------------------

gint actionCount(AtkAction*) { return 1; }

const gchar* actionName(AtkAction* a, gint i) {
  if (i != 0) return nullptr;
  return nodeOf(a)->row >= 0 ? "select" : "click";
}

gboolean actionDo(AtkAction* a, gint i) {
  Node* n = nodeOf(a);
  if (i != 0 || !n->bridge) return FALSE;
  const Host& h = n->bridge->host;
  if (n->row >= 0) {
    h.select(h.ctx, n->row);
  } else {
    h.press(h.ctx, n->control);
  }
  return TRUE;
}

void actionInit(AtkActionIface* iface) {
  iface->get_n_actions = actionCount;
  iface->get_name = actionName;
  iface->do_action = actionDo;
}

gboolean componentFocus(AtkComponent* c) {
  Node* n = nodeOf(c);
  if (!n->bridge) return FALSE;
  const Host& h = n->bridge->host;
  if (n->row >= 0) {
    h.select(h.ctx, n->row);
    h.focus(h.ctx, Control::list);
  } else {
    h.focus(h.ctx, n->control);
  }
  return TRUE;
}

void componentInit(AtkComponentIface* iface) { iface->grab_focus = componentFocus; }

AV_NODE_STRUCTS(AvAction)
G_DEFINE_TYPE_WITH_CODE(AvAction, av_action, av_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, actionInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, componentInit))
AV_NODE_INITS(AvAction, av_action)

// --- the version list: which row is selected -------------------------------

gboolean selectionAdd(AtkSelection* s, gint i) {
  Node* n = nodeOf(s);
  if (!n->bridge || i < 0 || i >= static_cast<gint>(n->bridge->rows.size())) return FALSE;
  n->bridge->host.select(n->bridge->host.ctx, i);
  return TRUE;
}

AtkObject* selectionRef(AtkSelection* s, gint i) {
  Node* n = nodeOf(s);
  const int64_t sel = n->bridge ? n->bridge->model.selected : -1;
  if (i != 0 || sel < 0 || sel >= static_cast<int64_t>(n->bridge->rows.size())) return nullptr;
  return ATK_OBJECT(g_object_ref(n->bridge->rows[static_cast<size_t>(sel)]));
}

gint selectionCount(AtkSelection* s) {
  Node* n = nodeOf(s);
  return n->bridge && n->bridge->model.selected >= 0 ? 1 : 0;
}

gboolean selectionHas(AtkSelection* s, gint i) {
  Node* n = nodeOf(s);
  return n->bridge && n->bridge->model.selected == i;
}

gboolean selectionNone(AtkSelection*) { return FALSE; }
gboolean selectionRemove(AtkSelection*, gint) { return FALSE; }

void selectionInit(AtkSelectionIface* iface) {
  iface->add_selection = selectionAdd;
  iface->ref_selection = selectionRef;
  iface->get_selection_count = selectionCount;
  iface->is_child_selected = selectionHas;
  iface->clear_selection = selectionNone;
  iface->remove_selection = selectionRemove;
  iface->select_all_selection = selectionNone;
}

AV_NODE_STRUCTS(AvList)
G_DEFINE_TYPE_WITH_CODE(AvList, av_list, av_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, selectionInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, componentInit))
AV_NODE_INITS(AvList, av_list)

// --- the progress bar: a value from 0 to 100 --------------------------------

// The bridge reads the value and the range through these two; the older
// per-value getters are deprecated and never asked for when these exist.
void valueAndText(AtkValue* v, gdouble* value, gchar** text) {
  *value = static_cast<double>(nodeOf(v)->value);
  if (text) *text = g_strdup(atk_object_get_name(ATK_OBJECT(v)));
}
AtkRange* valueRange(AtkValue*) { return atk_range_new(0, 100, nullptr); }

void valueInit(AtkValueIface* iface) {
  iface->get_value_and_text = valueAndText;
  iface->get_range = valueRange;
}

AV_NODE_STRUCTS(AvBar)
G_DEFINE_TYPE_WITH_CODE(AvBar, av_bar, av_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, valueInit))
AV_NODE_INITS(AvBar, av_bar)

// --- the release notes: read-only text, offsets in characters ---------------

const std::string& textOf(AtkText* t) { return nodeOf(t)->text; }

gint textLength(AtkText* t) { return static_cast<gint>(g_utf8_strlen(textOf(t).c_str(), -1)); }

gchar* textBetween(AtkText* t, gint start, gint end) {
  const std::string& s = textOf(t);
  const gint length = textLength(t);
  if (end < 0 || end > length) end = length;
  start = std::clamp(start, 0, end);
  const char* from = g_utf8_offset_to_pointer(s.c_str(), start);
  const char* to = g_utf8_offset_to_pointer(s.c_str(), end);
  return g_strndup(from, static_cast<gsize>(to - from));
}

gunichar textCharacter(AtkText* t, gint offset) {
  if (offset < 0 || offset >= textLength(t)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(textOf(t).c_str(), offset));
}

gint textCaret(AtkText*) { return 0; }

// The line around `offset` (any granularity but a character reads by lines).
gchar* textAround(AtkText* t, gint offset, AtkTextGranularity granularity, gint* start, gint* end) {
  const gint length = textLength(t);
  offset = std::clamp(offset, 0, length);
  if (granularity == ATK_TEXT_GRANULARITY_CHAR) {
    *start = offset;
    *end = std::min(offset + 1, length);
    return textBetween(t, *start, *end);
  }
  gint from = offset, to = offset;
  while (from > 0 && textCharacter(t, from - 1) != '\n') --from;
  while (to < length && textCharacter(t, to) != '\n') ++to;
  if (to < length) ++to;  // the line end belongs to its line
  *start = from;
  *end = to;
  return textBetween(t, from, to);
}

gchar* textAt(AtkText* t, gint offset, AtkTextBoundary boundary, gint* start, gint* end) {
  return textAround(
      t, offset,
      boundary == ATK_TEXT_BOUNDARY_CHAR ? ATK_TEXT_GRANULARITY_CHAR : ATK_TEXT_GRANULARITY_LINE,
      start, end);
}

void textInit(AtkTextIface* iface) {
  iface->get_text = textBetween;
  iface->get_character_count = textLength;
  iface->get_character_at_offset = textCharacter;
  iface->get_caret_offset = textCaret;
  iface->get_string_at_offset = textAround;
  iface->get_text_at_offset = textAt;
}

AV_NODE_STRUCTS(AvText)
G_DEFINE_TYPE_WITH_CODE(AvText, av_text, av_node_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TEXT, textInit))
AV_NODE_INITS(AvText, av_text)

// --- the toolkit: the root, and the events the bridge listens to ------------

AtkObject* utilRoot() { return theBridge ? theBridge->app : nullptr; }
const gchar* utilName() { return "AMBREVAST"; }
const gchar* utilVersion() { return "1"; }

// The bridge asks for events as "Toolkit:Type:signal": an emission hook on that
// signal of that type (the window's events through the AtkWindow interface, as
// "window:create" finds nothing), or of our own node type for a signal only it
// has (the announcement, with an older toolkit library).
// The first time the bridge listens, a screen reader has just come: it hears the
// window as it would have on opening (below).
gboolean readerCame(gpointer data);

guint utilAddListener(GSignalEmissionHook listener, const gchar* event) {
  gchar** parts = g_strsplit(event, ":", 3);
  guint id = 0;
  if (g_strv_length(parts) == 3) {
    const GType t = g_type_from_name(parts[1]);
    guint sig = t ? g_signal_lookup(parts[2], t) : 0;
    if (!sig) sig = g_signal_lookup(parts[2], av_node_get_type());
    if (sig) id = g_signal_add_emission_hook(sig, 0, listener, g_strdup(event), g_free);
    if (id && theBridge) {
      // Once the bridge has added all it listens to.
      if (theBridge->hooks.empty()) g_idle_add(readerCame, theBridge);
      theBridge->hooks[id] = sig;
    }
  }
  g_strfreev(parts);
  return id;
}

// The bridge stops listening when the last screen reader has gone.
void utilRemoveListener(guint id) {
  if (!theBridge) return;
  auto it = theBridge->hooks.find(id);
  if (it == theBridge->hooks.end()) return;
  g_signal_remove_emission_hook(it->second, id);
  theBridge->hooks.erase(it);
}

// --- building and changing the tree ------------------------------------------

AtkObject* make(GType type, AtkRole role, const std::string& name, Bridge* b,
                Control control = Control::none) {
  auto* o = ATK_OBJECT(g_object_new(type, nullptr));
  Node* n = nodeOf(o);
  n->bridge = b;
  n->control = control;
  n->focusable = control != Control::none;
  atk_object_set_role(o, role);
  atk_object_set_name(o, name.c_str());
  return o;
}

// Shows `child` as a child of `parent` at `index`, telling the bus.
void adopt(AtkObject* parent, AtkObject* child, size_t index) {
  auto& kids = nodeOf(parent)->kids;
  index = std::min(index, kids.size());
  kids.insert(kids.begin() + static_cast<std::ptrdiff_t>(index), child);
  nodeOf(child)->parent = parent;
  atk_object_set_parent(child, parent);
  g_signal_emit_by_name(parent, "children-changed::add", static_cast<gint>(index), child);
}

// Stops showing `child` under its parent, telling the bus.
void disown(AtkObject* child) {
  AtkObject* parent = nodeOf(child)->parent;
  if (!parent) return;
  auto& kids = nodeOf(parent)->kids;
  auto it = std::find(kids.begin(), kids.end(), child);
  if (it == kids.end()) return;
  const auto index = static_cast<gint>(it - kids.begin());
  kids.erase(it);
  g_signal_emit_by_name(parent, "children-changed::remove", index, child);
}

void rename(AtkObject* o, const std::string& name) {
  if (name != atk_object_get_name(o)) atk_object_set_name(o, name.c_str());
}

void describe(AtkObject* o, const std::string& text) {
  const char* was = atk_object_get_description(o);
  if (text != (was ? was : "")) atk_object_set_description(o, text.c_str());
}

void setState(AtkObject* o, bool& field, bool value, AtkStateType state) {
  if (field == value) return;
  field = value;
  atk_object_notify_state_change(o, state, value);
}

// How many spoken messages stay on the bus: a screen reader reads a message's
// text when it gets round to its event, so a message is kept a while after the
// next one has replaced it.
constexpr size_t kKeptMessages = 8;

// Speaks `text` without being asked: a notification shows in the status bar,
// which every screen reader that follows notifications speaks (Orca 43 among
// them, as plain text, since it sits in a status bar), and the announcement that
// newer readers listen to is raised on it.
void speak(Bridge& b, const std::string& text) {
  if (text.empty() || b.quiet || b.hooks.empty()) return;
  if (!b.spoken.empty())
    setState(b.spoken.back(), nodeOf(b.spoken.back())->showing, false, ATK_STATE_SHOWING);
  AtkObject* message = make(av_node_get_type(), ATK_ROLE_NOTIFICATION, text, &b);
  nodeOf(message)->showing = false;
  adopt(b.statusBar, message, nodeOf(b.statusBar)->kids.size());
  b.spoken.push_back(message);
  setState(message, nodeOf(message)->showing, true, ATK_STATE_SHOWING);
  g_signal_emit_by_name(message, "announcement", text.c_str());
  if (b.spoken.size() > kKeptMessages) {
    disown(b.spoken.front());
    g_object_unref(b.spoken.front());
    b.spoken.pop_front();
  }
}

AtkObject* controlNode(Bridge& b, Control c) {
  switch (c) {
    case Control::list: return b.list;
    case Control::refresh: return b.refresh;
    case Control::remove: return b.remove;
    case Control::play: return b.play;
    case Control::banner: return b.banner;
    case Control::close: return b.close;
    case Control::copyLog: return b.copyLog;
    case Control::playOther: return b.playOther;
    case Control::none: break;
  }
  return nullptr;
}

void applyButton(AtkObject* o, const launcher::a11y::Button& now) {
  rename(o, now.label);
  Node* n = nodeOf(o);
  if (n->sensitive != now.sensitive) {
    n->sensitive = now.sensitive;
    atk_object_notify_state_change(o, ATK_STATE_SENSITIVE, now.sensitive);
    atk_object_notify_state_change(o, ATK_STATE_ENABLED, now.sensitive);
  }
}

// The frame's children in order; those not shown are skipped.
void showIn(Bridge& b, AtkObject* o, bool shown) {
  const bool showing = nodeOf(o)->parent != nullptr;
  if (shown == showing) return;
  if (!shown) {
    disown(o);
    nodeOf(o)->parent = nullptr;
    return;
  }
  // Its place: after the children that come before it in the frame's order.
  const AtkObject* order[] = {b.statusBar, b.list,   b.notes,   b.refresh,   b.remove, b.play,
                              b.bar,       b.notice, b.copyLog, b.playOther, b.banner, b.close};
  size_t index = 0;
  for (const AtkObject* x : order) {
    if (x == o) break;
    if (nodeOf(const_cast<AtkObject*>(x))->parent) ++index;
  }
  adopt(b.frame, o, index);
}

void apply(Bridge& b, const Model& now) {
  const Model& was = b.model;
  // The status line: spoken as it changes.
  if (now.status != was.status) {
    rename(b.status, now.status);
    speak(b, now.status);
  }
  // The rows: as many as there are, each named as a player reads it.
  while (b.rows.size() > now.rows.size()) {
    AtkObject* gone = b.rows.back();
    b.rows.pop_back();
    disown(gone);
    g_object_unref(gone);
  }
  for (size_t i = 0; i < now.rows.size(); ++i) {
    if (i == b.rows.size()) {
      AtkObject* r = make(av_action_get_type(), ATK_ROLE_LIST_ITEM, now.rows[i], &b);
      nodeOf(r)->row = static_cast<int64_t>(i);
      nodeOf(r)->focusable = true;
      b.rows.push_back(r);
      adopt(b.list, r, i);
    }
    rename(b.rows[i], now.rows[i]);
    describe(b.rows[i], i < now.rowTags.size() ? now.rowTags[i] : std::string());
  }
  // The selection, and which row a screen reader follows in the focused list.
  for (size_t i = 0; i < b.rows.size(); ++i) {
    setState(b.rows[i], nodeOf(b.rows[i])->selected, static_cast<int64_t>(i) == now.selected,
             ATK_STATE_SELECTED);
  }
  if (now.selected != was.selected || now.rows.size() != was.rows.size()) {
    g_signal_emit_by_name(b.list, "selection-changed");
    if (now.focus == Control::list && now.selected >= 0 &&
        now.selected < static_cast<int64_t>(b.rows.size())) {
      g_signal_emit_by_name(b.list, "active-descendant-changed",
                            b.rows[static_cast<size_t>(now.selected)]);
    }
  }
  // The notes.
  if (now.notes != was.notes || now.notesTitle != was.notesTitle) {
    Node* n = nodeOf(b.notes);
    const gint before = static_cast<gint>(g_utf8_strlen(n->text.c_str(), -1));
    n->text.clear();
    if (before > 0) g_signal_emit_by_name(b.notes, "text-changed::delete", 0, before);
    n->text = now.notes;
    const gint after = static_cast<gint>(g_utf8_strlen(n->text.c_str(), -1));
    if (after > 0) g_signal_emit_by_name(b.notes, "text-changed::insert", 0, after);
    rename(b.notes, now.notesTitle.empty() ? "release notes" : "release notes: " + now.notesTitle);
  }
  applyButton(b.refresh, now.refresh);
  applyButton(b.remove, now.remove);
  applyButton(b.play, now.play);
  applyButton(b.banner, now.banner);
  showIn(b, b.banner, now.banner.shown);
  applyButton(b.copyLog, now.copyLog);
  showIn(b, b.copyLog, now.copyLog.shown);
  applyButton(b.playOther, now.playOther);
  showIn(b, b.playOther, now.playOther.shown);
  // The progress bar while an install runs; its appearance is spoken.
  showIn(b, b.bar, now.barShown);
  if (now.barShown && !was.barShown) speak(b, now.barStart);
  if (now.barShown) {
    rename(b.bar, now.barText);
    if (nodeOf(b.bar)->value != now.barPercent) {
      nodeOf(b.bar)->value = now.barPercent;
      g_object_notify(G_OBJECT(b.bar), "accessible-value");
    }
  }
  // The notice: every new message is spoken (a finished or failed install, a
  // refused action, a failed run with its buttons).
  if (now.notice != was.notice) {
    rename(b.notice, now.notice);
    speak(b, now.noticeSaid);
  }
  if (now.sayCount != was.sayCount) speak(b, now.say);
  // The focus ring.
  if (now.focus != was.focus) {
    if (AtkObject* old = controlNode(b, was.focus))
      setState(old, nodeOf(old)->focused, false, ATK_STATE_FOCUSED);
    if (AtkObject* fresh = controlNode(b, now.focus))
      setState(fresh, nodeOf(fresh)->focused, true, ATK_STATE_FOCUSED);
    if (now.focus == Control::list && now.selected >= 0 &&
        now.selected < static_cast<int64_t>(b.rows.size())) {
      g_signal_emit_by_name(b.list, "active-descendant-changed",
                            b.rows[static_cast<size_t>(now.selected)]);
    }
  }
  b.model = now;
}

// Says that the window is active. A screen reader follows the active window: it
// says the window's name, then hears the status line, the notice and the control
// with the focus ring, as a dialog is read on opening.
void announceActive(Bridge& b) {
  g_signal_emit_by_name(b.frame, "activate");
  speak(b, b.model.status);
  speak(b, b.model.noticeSaid);
  if (AtkObject* ring = controlNode(b, b.model.focus)) {
    if (nodeOf(ring)->focused) atk_object_notify_state_change(ring, ATK_STATE_FOCUSED, TRUE);
  }
}

// The window gained or lost the desktop's focus.
void activate(Bridge& b, bool active) {
  Node* f = nodeOf(b.frame);
  if (f->active == active) return;
  setState(b.frame, f->active, active, ATK_STATE_ACTIVE);
  if (active) {
    announceActive(b);
  } else {
    g_signal_emit_by_name(b.frame, "deactivate");
  }
}

gboolean readerCame(gpointer data) {
  Bridge& b = *static_cast<Bridge*>(data);
  if (nodeOf(b.frame)->active) announceActive(b);
  return G_SOURCE_REMOVE;
}

// Shows what the window thread handed over since the last call; runs on the
// bridge's thread.
gboolean takeHandedOver(gpointer data) {
  Bridge& b = *static_cast<Bridge*>(data);
  std::optional<Model> model;
  std::optional<bool> active;
  {
    platform::MutexLock lock(b.mu);
    model.swap(b.nextModel);
    active.swap(b.nextActive);
    b.scheduled = false;
  }
  if (model) apply(b, *model);
  if (active) activate(b, *active);
  return G_SOURCE_REMOVE;
}

// Has takeHandedOver run on the bridge's thread soon, unless it is on its way.
void schedule(Bridge& b) REQUIRES(b.mu) {
  if (b.scheduled) return;
  b.scheduled = true;
  g_idle_add(takeHandedOver, &b);
}

// Makes the tree of `first` and joins the bus with it; false when it cannot.
bool join(Bridge& b, const Model& first) {
  // This program is the toolkit: it says what the root is and which events the
  // bridge can listen to.
  auto* util = ATK_UTIL_CLASS(g_type_class_ref(ATK_TYPE_UTIL));
  util->get_root = utilRoot;
  util->get_toolkit_name = utilName;
  util->get_toolkit_version = utilVersion;
  util->add_global_event_listener = utilAddListener;
  util->remove_global_event_listener = utilRemoveListener;

  Bridge* p = &b;
  b.app = make(av_node_get_type(), ATK_ROLE_APPLICATION, "AMBREVAST", p);
  b.frame = make(av_frame_get_type(), ATK_ROLE_FRAME, "AMBREVAST", p);
  adopt(b.app, b.frame, 0);
  b.statusBar = make(av_node_get_type(), ATK_ROLE_STATUSBAR, "status", p);
  b.status = make(av_node_get_type(), ATK_ROLE_LABEL, "", p);
  adopt(b.statusBar, b.status, 0);
  b.list = make(av_list_get_type(), ATK_ROLE_LIST, "versions", p, Control::list);
  b.notes = make(av_text_get_type(), ATK_ROLE_TEXT, "release notes", p);
  b.refresh = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "REFRESH", p, Control::refresh);
  b.remove = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "REMOVE", p, Control::remove);
  b.play = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "INSTALL", p, Control::play);
  b.bar = make(av_bar_get_type(), ATK_ROLE_PROGRESS_BAR, "", p);
  b.notice = make(av_node_get_type(), ATK_ROLE_LABEL, "", p);
  b.banner = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "", p, Control::banner);
  b.close = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "close", p, Control::close);
  b.copyLog = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "COPY LOG", p, Control::copyLog);
  b.playOther = make(av_action_get_type(), ATK_ROLE_PUSH_BUTTON, "", p, Control::playOther);
  for (AtkObject* o :
       {b.statusBar, b.list, b.notes, b.refresh, b.remove, b.play, b.notice, b.close}) {
    adopt(b.frame, o, nodeOf(b.frame)->kids.size());
  }
  // The first model shows as the change from an empty screen, unspoken: the
  // window's activation says what matters.
  b.model.selected = -2;
  b.quiet = true;
  apply(b, first);
  b.quiet = false;
  theBridge = &b;
  if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) {
    theBridge = nullptr;
    return false;
  }
  return true;
}

// The bridge's thread: joins the bus, then answers it until told to stop. If it
// cannot join, it ends, and the window goes on as without a bus.
void run(Bridge& b, const Model& first) {
  if (!join(b, first)) return;
  while (!b.stopping.load()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* ambrevast_a11y_open(int abi, const Host* host,
                                                                 const Model* first) {
  static std::atomic<bool> once{false};  // ATK has one root: one bridge per process
  if (abi != launcher::a11y::kAbi || once.exchange(true)) return nullptr;
  auto* b = new Bridge;
  b->host = *host;
  b->thread = std::thread(run, std::ref(*b), *first);
  return b;
}

__attribute__((visibility("default"))) void ambrevast_a11y_update(void* bridge, const Model* now) {
  Bridge& b = *static_cast<Bridge*>(bridge);
  platform::MutexLock lock(b.mu);
  b.nextModel = *now;
  schedule(b);
}

__attribute__((visibility("default"))) void ambrevast_a11y_active(void* bridge, bool active) {
  Bridge& b = *static_cast<Bridge*>(bridge);
  platform::MutexLock lock(b.mu);
  b.nextActive = active;
  schedule(b);
}

__attribute__((visibility("default"))) void ambrevast_a11y_close(void* bridge) {
  Bridge& b = *static_cast<Bridge*>(bridge);
  b.stopping.store(true);
  g_main_context_wakeup(nullptr);
  b.thread.join();
  // The bridge and its objects stay: the types they belong to cannot go, and the
  // process ends.
}

}  // extern "C"
