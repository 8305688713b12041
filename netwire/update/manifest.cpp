#include "netwire/update/manifest.h"

#include "netwire/update/json.h"

namespace netwire {

bool operator==(const Section& a, const Section& b) {
  return a.Heading == b.Heading && a.Lines == b.Lines;
}

bool operator==(const Patch& a, const Patch& b) {
  return a.From == b.From && a.URL == b.URL && a.Size == b.Size && a.SHA256 == b.SHA256;
}

bool operator==(const Build& a, const Build& b) {
  return a.Version == b.Version && a.Stage == b.Stage && a.Short == b.Short && a.Build == b.Build &&
         a.SHA256 == b.SHA256 && a.Size == b.Size && a.URL == b.URL && a.Notes == b.Notes &&
         a.Sections == b.Sections && a.Patches == b.Patches;
}

namespace {

const std::vector<Build> kNoBuilds;

std::pair<Build, bool> firstWhere(const std::vector<Build>& list, std::string_view version,
                                  bool fallBackToFirst) {
  for (const auto& b : list) {
    if (b.Version == version) return {b, true};
  }
  if (fallBackToFirst && !list.empty()) return {list.front(), true};
  return {Build{}, false};
}

// Reads JSON nodes into records. The first type error is kept and decoding goes
// on, so the document is always walked whole; any error makes it unreadable.
class Reader {
 public:
  std::optional<Error> err;

  void text(const JsonNode& n, std::string& out, const std::string& at) {
    if (n.kind == JsonNode::Kind::null) return;
    if (n.kind != JsonNode::Kind::string) return mismatch(n, "a string", at);
    out = n.text;
  }

  void integer(const JsonNode& n, int64_t& out, const std::string& at) {
    switch (n.kind) {
      case JsonNode::Kind::null: return;
      case JsonNode::Kind::integer: out = n.integer; return;
      case JsonNode::Kind::unsignedInteger:
        if (n.unsignedInteger <= static_cast<uint64_t>(INT64_MAX)) {
          out = static_cast<int64_t>(n.unsignedInteger);
          return;
        }
        return note("the number at " + at + " is beyond the signed 64-bit range");
      case JsonNode::Kind::floating:
        return note("the number at " + at + " is not a whole number in the signed 64-bit range");
      default: return mismatch(n, "a number", at);
    }
  }

  template <class T, class F>
  void list(const JsonNode& n, std::vector<T>& out, const std::string& at, F&& each) {
    if (n.kind == JsonNode::Kind::null) {
      out.clear();
      return;
    }
    if (n.kind != JsonNode::Kind::array) return mismatch(n, "an array", at);
    out.clear();
    out.resize(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
      each(n.items[i], out[i], at + "[" + std::to_string(i) + "]");
    }
  }

  template <class T, class F>
  void map(const JsonNode& n, std::map<std::string, T>& out, const std::string& at, F&& each) {
    if (n.kind == JsonNode::Kind::null) {
      out.clear();
      return;
    }
    if (n.kind != JsonNode::Kind::object) return mismatch(n, "an object", at);
    out.clear();
    for (const auto& [k, v] : n.members) {
      T value{};
      each(v, value, at + "." + k);
      out[k] = std::move(value);  // the last of a repeated key wins
    }
  }

  void section(const JsonNode& n, Section& s, const std::string& at) {
    if (!object(n, at)) return;
    for (const auto& [k, v] : n.members) {
      if (keyMatches(k, "heading")) {
        text(v, s.Heading, at + ".heading");
      } else if (keyMatches(k, "lines")) {
        list(v, s.Lines, at + ".lines",
             [this](const JsonNode& e, std::string& o, const std::string& p) { text(e, o, p); });
      }
    }
  }

  void patch(const JsonNode& n, Patch& p, const std::string& at) {
    if (!object(n, at)) return;
    for (const auto& [k, v] : n.members) {
      const std::string q = at + "." + k;
      if (keyMatches(k, "from")) text(v, p.From, q);
      else if (keyMatches(k, "url")) text(v, p.URL, q);
      else if (keyMatches(k, "size")) integer(v, p.Size, q);
      else if (keyMatches(k, "sha256")) text(v, p.SHA256, q);
    }
  }

  void build(const JsonNode& n, Build& b, const std::string& at) {
    if (!object(n, at)) return;
    for (const auto& [k, v] : n.members) {
      const std::string p = at + "." + k;
      if (keyMatches(k, "version")) text(v, b.Version, p);
      else if (keyMatches(k, "stage")) text(v, b.Stage, p);
      else if (keyMatches(k, "short")) text(v, b.Short, p);
      else if (keyMatches(k, "build")) text(v, b.Build, p);
      else if (keyMatches(k, "sha256")) text(v, b.SHA256, p);
      else if (keyMatches(k, "size")) integer(v, b.Size, p);
      else if (keyMatches(k, "url")) text(v, b.URL, p);
      else if (keyMatches(k, "notes")) text(v, b.Notes, p);
      else if (keyMatches(k, "sections")) {
        list(v, b.Sections, p,
             [this](const JsonNode& e, Section& o, const std::string& q) { section(e, o, q); });
      } else if (keyMatches(k, "patches")) {
        list(v, b.Patches, p, [this](const JsonNode& e, Patch& o, const std::string& q) { patch(e, o, q); });
      }
    }
  }

  void optionalBuild(const JsonNode& n, std::optional<Build>& out, const std::string& at) {
    if (n.kind == JsonNode::Kind::null) {
      out.reset();
      return;
    }
    Build b;
    build(n, b, at);
    out = std::move(b);
  }

  void buildList(const JsonNode& n, std::vector<Build>& out, const std::string& at) {
    list(n, out, at, [this](const JsonNode& e, Build& o, const std::string& p) { build(e, o, p); });
  }

  void manifest(const JsonNode& n, Manifest& m) {
    if (!object(n, "the top level")) return;
    auto optional = [this](const JsonNode& e, std::optional<Build>& o, const std::string& p) {
      optionalBuild(e, o, p);
    };
    for (const auto& [k, v] : n.members) {
      if (keyMatches(k, "schema")) integer(v, m.Schema, k);
      else if (keyMatches(k, "generated")) text(v, m.Generated, k);
      else if (keyMatches(k, "expires")) text(v, m.Expires, k);
      else if (keyMatches(k, "server")) text(v, m.Server, k);
      else if (keyMatches(k, "latest")) text(v, m.Latest, k);
      else if (keyMatches(k, "builds")) buildList(v, m.Builds, k);
      else if (keyMatches(k, "launcher")) optionalBuild(v, m.Launcher, k);
      else if (keyMatches(k, "platforms")) {
        map(v, m.Platforms, k,
            [this](const JsonNode& e, std::vector<Build>& o, const std::string& p) { buildList(e, o, p); });
      } else if (keyMatches(k, "launchers")) map(v, m.Launchers, k, optional);
      else if (keyMatches(k, "serverbin")) map(v, m.ServerBin, k, optional);
    }
  }

 private:
  bool object(const JsonNode& n, const std::string& at) {
    if (n.kind == JsonNode::Kind::object) return true;
    mismatch(n, "an object", at);
    return false;
  }
  void mismatch(const JsonNode& n, std::string_view want, const std::string& at) {
    note("expected " + std::string(want) + " at " + at + ", found " + std::string(n.kindName()));
  }
  void note(std::string text) {
    if (!err) err = Error(std::move(text));
  }
};

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Writes objects member by member with the separators and indentation.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void open(char c) {
    out_ += c;
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    if (!first_) indent(out_, depth_);
    out_ += c;
    first_ = false;
  }
  // Starts a member (or, with an empty name inside an array, an element).
  void member(std::string_view name, bool inArray = false) {
    if (!first_) out_ += ',';
    indent(out_, depth_);
    first_ = false;
    if (!inArray) {
      appendJsonString(out_, name);
      out_ += ": ";
    }
  }
  void text(std::string_view name, std::string_view v) {
    member(name);
    appendJsonString(out_, v);
  }
  void number(std::string_view name, int64_t v) {
    member(name);
    out_ += std::to_string(v);
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  int depth_ = 0;
  bool first_ = true;
};

void writeBuild(Writer& w, const Build& b);

template <class T, class F>
void writeList(Writer& w, const std::vector<T>& items, F&& each) {
  w.open('[');
  for (const auto& it : items) {
    w.member("", true);
    each(w, it);
  }
  w.close(']');
}

void writeOptional(Writer& w, const std::optional<Build>& b) {
  if (b) {
    writeBuild(w, *b);
  } else {
    w.out() += "null";
  }
}

void writeBuild(Writer& w, const Build& b) {
  w.open('{');
  w.text("version", b.Version);
  w.text("stage", b.Stage);
  w.text("short", b.Short);
  w.text("build", b.Build);
  w.text("sha256", b.SHA256);
  w.number("size", b.Size);
  w.text("url", b.URL);
  w.text("notes", b.Notes);
  if (!b.Sections.empty()) {
    w.member("sections");
    writeList(w, b.Sections, [](Writer& ww, const Section& s) {
      ww.open('{');
      ww.text("heading", s.Heading);
      ww.member("lines");
      writeList(ww, s.Lines, [](Writer& www, const std::string& l) { appendJsonString(www.out(), l); });
      ww.close('}');
    });
  }
  // After every other key, and only when there are any: manifests without
  // patches stay byte for byte what they were.
  if (!b.Patches.empty()) {
    w.member("patches");
    writeList(w, b.Patches, [](Writer& ww, const Patch& p) {
      ww.open('{');
      ww.text("from", p.From);
      ww.text("url", p.URL);
      ww.number("size", p.Size);
      ww.text("sha256", p.SHA256);
      ww.close('}');
    });
  }
  w.close('}');
}

template <class T, class F>
void writeMap(Writer& w, std::string_view name, const std::map<std::string, T>& m, F&& each) {
  if (m.empty()) return;
  w.member(name);
  w.open('{');
  for (const auto& [k, v] : m) {
    w.member(k);
    each(w, v);
  }
  w.close('}');
}

}  // namespace

const std::vector<Build>& Manifest::BuildsFor(std::string_view goos) const {
  if (auto it = Platforms.find(std::string(goos)); it != Platforms.end() && !it->second.empty()) {
    return it->second;
  }
  if (goos == "windows") return Builds;
  return kNoBuilds;
}

const std::vector<Build>& Manifest::OfferedFor(std::string_view goos) const {
  if (auto it = Platforms.find(std::string(goos)); it != Platforms.end() && !it->second.empty()) {
    return it->second;
  }
  return Builds;
}

const Build* Manifest::LauncherFor(std::string_view goos) const {
  if (auto it = Launchers.find(std::string(goos)); it != Launchers.end() && it->second) {
    return &*it->second;
  }
  if (goos == "windows" && Launcher) return &*Launcher;
  return nullptr;
}

const Build* Manifest::ServerBinFor(std::string_view goos) const {
  if (auto it = ServerBin.find(std::string(goos)); it != ServerBin.end() && it->second) {
    return &*it->second;
  }
  return nullptr;
}

std::pair<Build, bool> Manifest::LatestBuildFor(std::string_view goos) const {
  return firstWhere(BuildsFor(goos), Latest, true);
}

std::pair<Build, bool> Manifest::FindBuildFor(std::string_view version, std::string_view goos) const {
  return firstWhere(BuildsFor(goos), version, false);
}

Result<Manifest> DecodeManifest(std::string_view json) {
  auto doc = parseJson(json);
  if (!doc) return std::unexpected(doc.error());
  Manifest m;
  Reader r;
  r.manifest(*doc, m);
  if (r.err) return std::unexpected(*r.err);
  return m;
}

std::string EncodeManifest(const Manifest& m) {
  std::string out;
  Writer w(out);
  w.open('{');
  w.number("schema", m.Schema);
  w.text("generated", m.Generated);
  if (!m.Expires.empty()) w.text("expires", m.Expires);
  w.text("server", m.Server);
  w.text("latest", m.Latest);
  w.member("builds");
  writeList(w, m.Builds, writeBuild);
  if (m.Launcher) {
    w.member("launcher");
    writeBuild(w, *m.Launcher);
  }
  writeMap(w, "platforms", m.Platforms,
           [](Writer& ww, const std::vector<Build>& l) { writeList(ww, l, writeBuild); });
  writeMap(w, "launchers", m.Launchers, writeOptional);
  writeMap(w, "serverbin", m.ServerBin, writeOptional);
  w.close('}');
  return out;
}

}  // namespace netwire
