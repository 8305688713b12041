/*
 * Reads a manifest from JSON, writes it back in a fixed layout and picks builds out of it.
 * DecodeManifest feeds the parser's events to a Reader, which keeps a stack of open objects and
 * arrays and stores known values directly in the fields they belong to. EncodeManifest goes the
 * other way through a Writer, which tracks commas and indentation while the write functions choose
 * the keys and their order. A field added to a record has to be added to its comparison, the
 * Reader's table and the write function.
 */
#include "netwire/update/manifest.h"

#include <nlohmann/json.hpp>

#include "netwire/update/json.h"

namespace netwire {

bool operator==(const Section& a, const Section& b) {
  return a.Heading == b.Heading && a.Lines == b.Lines;
}

bool operator==(const Patch& a, const Patch& b) {
  return a.From == b.From && a.URL == b.URL && a.Size == b.Size && a.SHA256 == b.SHA256;
}

bool operator==(const BlockList& a, const BlockList& b) {
  return a.URL == b.URL && a.SHA256 == b.SHA256 && a.Size == b.Size;
}

bool operator==(const SealedCopy& a, const SealedCopy& b) {
  return a.Cipher == b.Cipher && a.Nonce == b.Nonce && a.URL == b.URL && a.Size == b.Size &&
         a.SHA256 == b.SHA256 && a.Blocks == b.Blocks && a.Key == b.Key &&
         a.PlainSHA256 == b.PlainSHA256 && a.PlainBuild == b.PlainBuild &&
         a.PlainBlocks == b.PlainBlocks;
}

// Lists compare element by element through the operators above, so the same patches in another
// order make a different build, and so does a hash written in another letter case.
bool operator==(const Build& a, const Build& b) {
  return a.Version == b.Version && a.Stage == b.Stage && a.Short == b.Short && a.Build == b.Build &&
         a.SHA256 == b.SHA256 && a.Size == b.Size && a.URL == b.URL && a.Notes == b.Notes &&
         a.Sections == b.Sections && a.Patches == b.Patches && a.Blocks == b.Blocks &&
         a.Unlock == b.Unlock && a.Sealed == b.Sealed;
}

namespace {

// BuildsFor returns a reference, so its empty answer needs a list that outlives the call.
const std::vector<Build> kNoBuilds;

// Returns a copy of the first build with exactly this version. With fallBackToFirst a miss yields
// the front of the list, so the flag is then false only for an empty list; without it a miss
// yields an empty Build and false.
std::pair<Build, bool> firstWhere(const std::vector<Build>& list, std::string_view version,
                                  bool fallBackToFirst) {
  for (const auto& b : list) {
    if (b.Version == version) return {b, true};
  }
  if (fallBackToFirst && !list.empty()) return {list.front(), true};
  return {Build{}, false};
}

// Reads a manifest straight from the parser's events into its records, with no
// document tree in between: memory stays near the size of the records, whatever
// the document's shape. Unknown keys are skipped, missing keys and nulls leave
// fields empty, keys match fields without regard to letter case and the last of
// a repeated key wins. The first value of a wrong type is kept as the error and
// the document is still read to its end, so that a syntax error anywhere is
// reported first, as for any unreadable document.
class Reader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Reader(Manifest& m) : m_(m) {}

  std::optional<base::Error> typeError;  // the first value of a wrong type
  std::string parseError;                // the parser's own message, when it stopped

  // null empties a list, map or optional that an earlier duplicate of the key may have filled. A
  // list element that must be an object, or the top level itself, takes no null and is reported.
  bool null() override {
    Slot s = next();
    switch (s.into) {
      case Into::builds: static_cast<std::vector<Build>*>(s.p)->clear(); break;
      case Into::sections: static_cast<std::vector<Section>*>(s.p)->clear(); break;
      case Into::patches: static_cast<std::vector<Patch>*>(s.p)->clear(); break;
      case Into::lines: static_cast<std::vector<std::string>*>(s.p)->clear(); break;
      case Into::buildMap:
        static_cast<std::map<std::string, std::vector<Build>>*>(s.p)->clear();
        break;
      case Into::optionalMap:
        static_cast<std::map<std::string, std::optional<Build>>*>(s.p)->clear();
        break;
      case Into::optionalBuild: static_cast<std::optional<Build>*>(s.p)->reset(); break;
      case Into::optionalBlocks: static_cast<std::optional<BlockList>*>(s.p)->reset(); break;
      case Into::optionalSealed: static_cast<std::optional<SealedCopy>*>(s.p)->reset(); break;
      // A string or number keeps what it holds. A null among lines still counts, because next()
      // has already appended an empty string: ["a", null] gives two lines.
      case Into::ignore:
      case Into::text:
      case Into::integer: break;
      default: mismatch(s, "null");
    }
    return true;
  }
  bool boolean(bool) override {
    if (Slot s = next(); s.into != Into::ignore) mismatch(s, "boolean");
    return true;
  }
  bool number_integer(number_integer_t v) override {
    Slot s = next();
    if (s.into == Into::integer) {
      *static_cast<int64_t*>(s.p) = v;
    } else if (s.into != Into::ignore) {
      mismatch(s, "number");
    }
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    Slot s = next();
    if (s.into == Into::integer) {
      // Whole numbers without a minus sign arrive as unsigned: 9223372036854775807 still fits,
      // while 9223372036854775808 is recorded as an error instead of wrapping to a negative value.
      if (v <= static_cast<uint64_t>(INT64_MAX)) {
        *static_cast<int64_t*>(s.p) = static_cast<int64_t>(v);
      } else {
        note("the number at " + s.path + " is beyond the signed 64-bit range");
      }
    } else if (s.into != Into::ignore) {
      mismatch(s, "number");
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override {
    Slot s = next();
    // The way a number is written decides, not only its value: 5.0 and 1e3 are refused although
    // they are whole, and so are integers too large for 64 bits.
    if (s.into == Into::integer) {
      note("the number at " + s.path + " is not a whole number in the signed 64-bit range");
    } else if (s.into != Into::ignore) {
      mismatch(s, "number");
    }
    return true;
  }
  bool string(string_t& v) override {
    Slot s = next();
    if (s.into == Into::text) {
      *static_cast<std::string*>(s.p) = std::move(v);
    } else if (s.into != Into::ignore) {
      mismatch(s, "string");
    }
    return true;
  }
  bool binary(binary_t&) override { return false; }

  // Checks the depth, takes the slot that the value fills and pushes a frame to receive the
  // members. Wrong and unknown objects get a frame too, because end_object pops one without
  // looking.
  bool start_object(std::size_t) override {
    if (!deepEnough()) return false;
    Slot s = next();
    switch (s.into) {
      case Into::manifest:
      case Into::build:
      case Into::section:
      case Into::patch:
      case Into::blocks:
      case Into::sealed: break;
      // A fresh record is made even when the optional already holds one, so a repeated key
      // replaces the earlier copy whole instead of merging into it. The slot then changes from the
      // optional to the record inside, whose members the keys will name.
      case Into::optionalSealed: {
        auto& o = *static_cast<std::optional<SealedCopy>*>(s.p);
        o.emplace();
        s = Slot{Into::sealed, &*o, std::move(s.path)};
        break;
      }
      case Into::optionalBlocks: {
        auto& o = *static_cast<std::optional<BlockList>*>(s.p);
        o.emplace();
        s = Slot{Into::blocks, &*o, std::move(s.path)};
        break;
      }
      case Into::optionalBuild: {
        auto& o = *static_cast<std::optional<Build>*>(s.p);
        o.emplace();
        s = Slot{Into::build, &*o, std::move(s.path)};
        break;
      }
      case Into::buildMap:
        static_cast<std::map<std::string, std::vector<Build>>*>(s.p)->clear();
        break;
      case Into::optionalMap:
        static_cast<std::map<std::string, std::optional<Build>>*>(s.p)->clear();
        break;
      case Into::ignore: break;
      // The mismatch is noted once and the frame then ignores its contents, so nothing inside a
      // wrong value is stored or reported.
      default: mismatch(s, "object"); s.into = Into::ignore;
    }
    stack_.push_back(Frame{std::move(s), 0, Slot{}});
    return true;
  }
  // Looks up what the coming value fills and parks the slot in the frame, where next() collects
  // it. Under "builds[0]" the key "size" gets the path "builds[0].size", and a string there gives
  // "expected a number at builds[0].size, found string".
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    auto [into, p] = member(f.at, k);
    // Members of the top level are named by their key alone.
    f.member = Slot{into, p, f.at.into == Into::manifest ? k : f.at.path + "." + k};
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (!deepEnough()) return false;
    Slot s = next();
    // Elements are appended one by one as they start, so the list has to be emptied first or a
    // repeated key would add to the earlier one.
    switch (s.into) {
      case Into::builds: static_cast<std::vector<Build>*>(s.p)->clear(); break;
      case Into::sections: static_cast<std::vector<Section>*>(s.p)->clear(); break;
      case Into::patches: static_cast<std::vector<Patch>*>(s.p)->clear(); break;
      case Into::lines: static_cast<std::vector<std::string>*>(s.p)->clear(); break;
      case Into::ignore: break;
      default: mismatch(s, "array"); s.into = Into::ignore;
    }
    stack_.push_back(Frame{std::move(s), 0, Slot{}});
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    parseError = ex.what();
    return false;
  }

 private:
  // What a value at a place of the document fills.
  enum class Into : uint8_t {
    ignore,    // an unknown key's value, or what lies inside a wrong one
    manifest,  // the top-level object
    build,
    section,
    patch,
    blocks,
    sealed,
    text,
    integer,  // a field of that type
    builds,
    sections,
    patches,
    lines,           // a list of those
    buildMap,        // an object of build lists ("platforms")
    optionalMap,     // an object of optional builds ("launchers", "serverbin")
    optionalBuild,   // a build or null ("launcher", and the entries of optionalMap)
    optionalBlocks,  // a block list or null ("blocks" of a build)
    optionalSealed,  // a sealed copy or null ("sealed" of a build)
  };
  // p has lost its type and into alone says what it points to, so the two must be set as a pair.
  // An integer slot must point to an int64_t and a text slot to a std::string; the compiler checks
  // neither.
  struct Slot {
    Into into = Into::ignore;
    void* p = nullptr;
    std::string path;  // where it is, as errors name it
  };
  // An open object or array: what it fills, how many elements it has had, and
  // (for an object) the slot of the member whose key came last.
  struct Frame {
    Slot at;
    size_t index;
    Slot member;
  };

  // The slot of the value that starts now.
  Slot next() {
    if (stack_.empty()) return Slot{Into::manifest, &m_, "the top level"};
    Frame& f = stack_.back();
    const std::string path = f.at.path + "[" + std::to_string(f.index++) + "]";
    switch (f.at.into) {
      // The element is appended before its contents are read. Its address holds until it closes,
      // because the list grows again only when the next element starts, and by then no frame
      // points into the old one.
      case Into::builds: {
        auto& v = *static_cast<std::vector<Build>*>(f.at.p);
        return Slot{Into::build, &v.emplace_back(), path};
      }
      case Into::sections: {
        auto& v = *static_cast<std::vector<Section>*>(f.at.p);
        return Slot{Into::section, &v.emplace_back(), path};
      }
      case Into::patches: {
        auto& v = *static_cast<std::vector<Patch>*>(f.at.p);
        return Slot{Into::patch, &v.emplace_back(), path};
      }
      case Into::lines: {
        auto& v = *static_cast<std::vector<std::string>*>(f.at.p);
        return Slot{Into::text, &v.emplace_back(), path};
      }
      case Into::ignore: return Slot{};
      default: return std::move(f.member);  // a member of an object
    }
  }

  // What the member `k` of an object filling `at` fills: one table a record,
  // matched in order.
  static std::pair<Into, void*> member(const Slot& at, std::string_view k) {
    struct Field {
      const char* name;
      Into into;
      void* p;
    };
    // Takes the first name that matches. Names in the tables must be lower-case ASCII, since
    // KeyMatches folds only the document's key: "SHA256" in a document finds "sha256" here, while
    // a capital in a table would match that exact spelling alone.
    auto pick = [&](std::initializer_list<Field> fields) -> std::pair<Into, void*> {
      for (const auto& f : fields) {
        if (KeyMatches(k, f.name)) return {f.into, f.p};
      }
      return {Into::ignore, nullptr};
    };
    switch (at.into) {
      case Into::manifest: {
        auto& m = *static_cast<Manifest*>(at.p);
        return pick({{"schema", Into::integer, &m.Schema},
                     {"generated", Into::text, &m.Generated},
                     {"expires", Into::text, &m.Expires},
                     {"server", Into::text, &m.Server},
                     {"latest", Into::text, &m.Latest},
                     {"mirrors", Into::lines, &m.Mirrors},
                     {"builds", Into::builds, &m.Builds},
                     {"launcher", Into::optionalBuild, &m.Launcher},
                     {"platforms", Into::buildMap, &m.Platforms},
                     {"launchers", Into::optionalMap, &m.Launchers},
                     {"serverbin", Into::optionalMap, &m.ServerBin}});
      }
      case Into::build: {
        auto& b = *static_cast<Build*>(at.p);
        return pick({{"version", Into::text, &b.Version},
                     {"stage", Into::text, &b.Stage},
                     {"short", Into::text, &b.Short},
                     {"build", Into::text, &b.Build},
                     {"sha256", Into::text, &b.SHA256},
                     {"size", Into::integer, &b.Size},
                     {"url", Into::text, &b.URL},
                     {"notes", Into::text, &b.Notes},
                     {"sections", Into::sections, &b.Sections},
                     {"patches", Into::patches, &b.Patches},
                     {"blocks", Into::optionalBlocks, &b.Blocks},
                     {"unlock", Into::text, &b.Unlock},
                     {"sealed", Into::optionalSealed, &b.Sealed}});
      }
      case Into::sealed: {
        auto& c = *static_cast<SealedCopy*>(at.p);
        return pick({{"cipher", Into::text, &c.Cipher},
                     {"nonce", Into::text, &c.Nonce},
                     {"url", Into::text, &c.URL},
                     {"size", Into::integer, &c.Size},
                     {"sha256", Into::text, &c.SHA256},
                     {"blocks", Into::optionalBlocks, &c.Blocks},
                     {"key", Into::text, &c.Key},
                     {"plainsha256", Into::text, &c.PlainSHA256},
                     {"plainbuild", Into::text, &c.PlainBuild},
                     {"plainblocks", Into::optionalBlocks, &c.PlainBlocks}});
      }
      case Into::section: {
        auto& sec = *static_cast<Section*>(at.p);
        return pick({{"heading", Into::text, &sec.Heading}, {"lines", Into::lines, &sec.Lines}});
      }
      case Into::patch: {
        auto& p = *static_cast<Patch*>(at.p);
        return pick({{"from", Into::text, &p.From},
                     {"url", Into::text, &p.URL},
                     {"size", Into::integer, &p.Size},
                     {"sha256", Into::text, &p.SHA256}});
      }
      case Into::blocks: {
        auto& l = *static_cast<BlockList*>(at.p);
        return pick({{"url", Into::text, &l.URL},
                     {"sha256", Into::text, &l.SHA256},
                     {"size", Into::integer, &l.Size}});
      }
      // The entry is created as soon as its key is seen, under the name exactly as written:
      // "Linux" and "linux" are two entries, unlike the field names above. Map entries do not move
      // when others are added, so the pointer stays good.
      case Into::buildMap: {
        auto& map = *static_cast<std::map<std::string, std::vector<Build>>*>(at.p);
        return {Into::builds, &map[std::string(k)]};
      }
      case Into::optionalMap: {
        auto& map = *static_cast<std::map<std::string, std::optional<Build>>*>(at.p);
        return {Into::optionalBuild, &map[std::string(k)]};
      }
      default: return {Into::ignore, nullptr};
    }
  }

  // True while one more level may open: 256 nested levels pass, and the 257th stops the parse with
  // this message as its error.
  bool deepEnough() {
    // Nesting deeper than anything a manifest needs is refused, as for every
    // JSON document the launcher reads.
    if (stack_.size() < kMaxJsonDepth) return true;
    parseError = "JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep";
    return false;
  }
  static std::string_view wanted(Into into) {
    switch (into) {
      case Into::text: return "a string";
      case Into::integer: return "a number";
      case Into::builds:
      case Into::sections:
      case Into::patches:
      case Into::lines: return "an array";
      default: return "an object";
    }
  }
  void mismatch(const Slot& s, std::string_view found) {
    note("expected " + std::string(wanted(s.into)) + " at " + s.path + ", found " +
         std::string(found));
  }
  void note(std::string text) {
    if (!typeError) typeError = base::Error(std::move(text));
  }

  Manifest& m_;
  std::vector<Frame> stack_;
};

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Writes objects member by member with the separators and indentation.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // first_ stays true until something is written inside, which tells member() to leave out the
  // comma and close() to stay on the same line, so an empty list comes out as [].
  void open(char c) {
    out_ += c;
    ++depth_;
    first_ = true;
  }
  void close(char c) {
    --depth_;
    if (!first_) indent(out_, depth_);
    out_ += c;
    // The enclosing level now holds at least this value, so its next member needs a comma.
    first_ = false;
  }
  // Starts a member (or, with an empty name inside an array, an element).
  void member(std::string_view name, bool inArray = false) {
    if (!first_) out_ += ',';
    indent(out_, depth_);
    first_ = false;
    if (!inArray) {
      AppendJsonString(out_, name);
      out_ += ": ";
    }
  }
  void text(std::string_view name, std::string_view v) {
    member(name);
    AppendJsonString(out_, v);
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

// The callback writes one bare value and no separators; member() has already placed the comma,
// line break and indentation.
template <class T, class F>
void writeList(Writer& w, const std::vector<T>& items, F&& each) {
  w.open('[');
  for (const auto& it : items) {
    w.member("", true);
    each(w, it);
  }
  w.close(']');
}

// An entry without a build is written as null rather than left out, so that reading it back gives
// the same map entry, still empty.
void writeOptional(Writer& w, const std::optional<Build>& b) {
  if (b) {
    writeBuild(w, *b);
  } else {
    w.out() += "null";
  }
}

void writeBlocks(Writer& w, std::string_view name, const BlockList& l) {
  w.member(name);
  w.open('{');
  w.text("url", l.URL);
  w.text("sha256", l.SHA256);
  w.number("size", l.Size);
  w.close('}');
}

// The keys from version to notes are written even when empty; the rest appear only when they hold
// something. Key order is part of the output, so moving a line changes the bytes of manifests
// whose data has not changed.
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
      writeList(ww, s.Lines,
                [](Writer& www, const std::string& l) { AppendJsonString(www.out(), l); });
      ww.close('}');
    });
  }
  // After every other key, and only when there are any: manifests without
  // patches or block lists stay byte for byte what they were.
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
  if (b.Blocks) writeBlocks(w, "blocks", *b.Blocks);
  if (!b.Unlock.empty()) w.text("unlock", b.Unlock);
  if (b.Sealed) {
    const SealedCopy& c = *b.Sealed;
    w.member("sealed");
    w.open('{');
    w.text("cipher", c.Cipher);
    w.text("nonce", c.Nonce);
    w.text("url", c.URL);
    w.number("size", c.Size);
    w.text("sha256", c.SHA256);
    if (c.Blocks) writeBlocks(w, "blocks", *c.Blocks);
    // Leaving out an empty text loses nothing, as a missing key leaves the field empty when the
    // manifest is read back.
    if (!c.Key.empty()) w.text("key", c.Key);
    if (!c.PlainSHA256.empty()) w.text("plainsha256", c.PlainSHA256);
    if (!c.PlainBuild.empty()) w.text("plainbuild", c.PlainBuild);
    if (c.PlainBlocks) writeBlocks(w, "plainblocks", *c.PlainBlocks);
    w.close('}');
  }
  w.close('}');
}

// An empty map writes no key at all. Entries come out in the map's sorted order, whatever order
// they were read in, so equal maps give equal text.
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

// A platform's own list wins when it is there and not empty. Otherwise only windows falls back to
// Builds; for linux without a list the answer is empty. The reference may point into this
// manifest, so use it only while the manifest lives unchanged.
const std::vector<Build>& Manifest::BuildsFor(std::string_view goos) const {
  if (auto it = Platforms.find(std::string(goos)); it != Platforms.end() && !it->second.empty()) {
    return it->second;
  }
  if (goos == "windows") return Builds;
  return kNoBuilds;
}

// Differs from BuildsFor in the fallback alone: any platform without its own list gets Builds, so
// linux is answered with that list where BuildsFor answers with none.
const std::vector<Build>& Manifest::OfferedFor(std::string_view goos) const {
  if (auto it = Platforms.find(std::string(goos)); it != Platforms.end() && !it->second.empty()) {
    return it->second;
  }
  return Builds;
}

// A null entry in Launchers counts as missing, so windows still reaches Launcher. The pointer
// leads into the manifest and must not outlive it; nullptr means there is no launcher for this
// platform.
const Build* Manifest::LauncherFor(std::string_view goos) const {
  if (auto it = Launchers.find(std::string(goos)); it != Launchers.end() && it->second) {
    return &*it->second;
  }
  if (goos == "windows" && Launcher) return &*Launcher;
  return nullptr;
}

// No platform has a fallback here, not even windows.
const Build* Manifest::ServerBinFor(std::string_view goos) const {
  if (auto it = ServerBin.find(std::string(goos)); it != ServerBin.end() && it->second) {
    return &*it->second;
  }
  return nullptr;
}

// When no build in the list carries Latest, the first one stands in: with Latest "1.4" and a list
// of 1.3 and 1.2 the result is 1.3.
std::pair<Build, bool> Manifest::LatestBuildFor(std::string_view goos) const {
  return firstWhere(BuildsFor(goos), Latest, true);
}

// A miss is reported by the flag, and no other build takes the place of the version asked for.
std::pair<Build, bool> Manifest::FindBuildFor(std::string_view version,
                                              std::string_view goos) const {
  return firstWhere(BuildsFor(goos), version, false);
}

// Checks syntax and types only: {} decodes to a manifest with nothing filled in. On failure the
// partly filled manifest is dropped and only the message is returned.
base::Result<Manifest> DecodeManifest(std::string_view json) {
  Manifest m;
  Reader r(m);
  const bool parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &r,
                                                nlohmann::json::input_format_t::json, true);
  if (!parsed) return base::Fail(r.parseError.empty() ? "invalid JSON" : r.parseError);
  if (r.typeError) return std::unexpected(*r.typeError);
  return m;
}

// The keys schema, generated, server, latest and builds are written even when empty, so a manifest
// without builds still holds "builds": []. The text ends at the closing brace, with no line break
// after it.
std::string EncodeManifest(const Manifest& m) {
  std::string out;
  Writer w(out);
  w.open('{');
  w.number("schema", m.Schema);
  w.text("generated", m.Generated);
  if (!m.Expires.empty()) w.text("expires", m.Expires);
  w.text("server", m.Server);
  w.text("latest", m.Latest);
  // Only when there are any: a manifest without mirrors stays byte for byte
  // what it was.
  if (!m.Mirrors.empty()) {
    w.member("mirrors");
    writeList(w, m.Mirrors,
              [](Writer& ww, const std::string& u) { AppendJsonString(ww.out(), u); });
  }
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
