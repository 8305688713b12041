// ambrevast-publish: the game maker's tool for keys, signatures and manifests.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/stamp.h"
#include "base/text.h"
#include "netwire/build/buildid.h"
#include "netwire/update/files.h"
#include "netwire/update/verify.h"
#include "platform/file.h"
#include "platform/path.h"
#include "tools/publish/describe.h"
#include "tools/publish/glyphs.h"
#include "tools/publish/keys.h"
#include "tools/publish/mirrors.h"
#include "tools/publish/release.h"
#include "tools/publish/seal.h"
#include "tools/publish/serve.h"

namespace {

// Turns a command line into one publishing command and an exit status: 0 for success, 1 for a
// command that failed or mirrors that disagree, 2 for a command line that cannot be run. main
// hands the arguments to run, which looks the first one up in the table of commands(), has
// readArgs check the rest against that entry, and calls the entry's handler. As the check comes
// first, handlers index their words without testing how many there are. They turn flag text into
// typed options, leave the work to publish and netwire functions, and print results on standard
// output and errors on standard error. This text is separate from the table, so a new command or
// flag has to be added to both.
constexpr const char* kUsage =
    "usage:\n"
    "  ambrevast-publish keygen KEYFILE            make a key pair; print the public key\n"
    "  ambrevast-publish keygen KEYFILE --from-seed HEX|-\n"
    "                                              write the key file of an existing raw\n"
    "                                              Ed25519 seed (-: read it from standard input)\n"
    "  ambrevast-publish pubkey KEYFILE            print the public key of a private key\n"
    "  ambrevast-publish sign KEYFILE MANIFEST [--allow-future] [--new-key] [--force]\n"
    "                                              write MANIFEST.sig\n"
    "  ambrevast-publish verify PUBHEX MANIFEST [SIG]\n"
    "                                              check and print a signed manifest\n"
    "  ambrevast-publish buildid FILE...           print each file's build id\n"
    "  ambrevast-publish manifest KEYFILE DIR DESCRIPTION [--generated STAMP] [--expires D]\n"
    "                    [--patches N] [--patch-level N|max] [--block-size N] [--mirror URL]...\n"
    "                    [--dry-run] [--allow-future] [--new-key] [--force]\n"
    "                                              write DIR/manifest.json and its .sig, with\n"
    "                                              up to N patches a build (default 3; 0: none)\n"
    "                                              at level N (default 12; max: 19, one worker)\n"
    "                                              and each build's block list (FILE.blocks,\n"
    "                                              blocks of N bytes, 64K to 64M, default 4M);\n"
    "                                              --expires 30d or 12h: the list expires that\n"
    "                                              long after its stamp; --mirror: another place\n"
    "                                              that serves DIR (repeat it; tried in order);\n"
    "                                              --dry-run prints what players would download\n"
    "                                              and writes nothing\n"
    "  ambrevast-publish refresh KEYFILE DIR [--expires D] [--generated STAMP] [--mirror URL]...\n"
    "                    [--unseal [--seal-keys FILE]] [--new-key] [--force]\n"
    "                                              sign DIR/manifest.json again with a new stamp\n"
    "                                              (now by default) and, with --expires, a new\n"
    "                                              expiry, with --mirror new mirrors; nothing\n"
    "                                              else changes; --unseal gives the keys of the\n"
    "                                              sealed builds that unlock by the stamp (kept\n"
    "                                              in seal-keys.json beside the description)\n"
    "  ambrevast-publish check-mirrors DIR [--mirror URL]...\n"
    "                                              check that each mirror (by default those the\n"
    "                                              manifest lists) serves DIR's manifest and\n"
    "                                              every file it lists, as in DIR\n"
    "  ambrevast-publish serve DIR [--port N] [--host H]\n"
    "                                              serve DIR read-only over HTTP\n"
    "\n"
    "A manifest signed by another key than the one it replaces is a key change,\n"
    "refused unless --new-key is given; a launcher build that would not trust the\n"
    "key is refused unless --force is given.\n";

// What a command line holds once its flags are read: the command's words in
// order, and each flag given with its values in order ("" for a flag without
// one). A flag given once takes the last of its values; a repeatable one
// (--mirror) takes them all.
struct Args {
  std::vector<std::string> words;
  // No list in here is empty: readArgs creates an entry only by pushing a value into it, which is
  // what lets flag() call back() once has() is true.
  std::map<std::string, std::vector<std::string>> flags;
  bool has(const std::string& f) const { return flags.contains(f); }
  // Gives "" for an absent flag, for one that takes no value and for one given as "--flag=", so a
  // caller that must tell these apart asks has() first.
  std::string flag(const std::string& f) const { return has(f) ? flags.at(f).back() : ""; }
  std::vector<std::string> values(const std::string& f) const {
    return has(f) ? flags.at(f) : std::vector<std::string>{};
  }
};

// One command: its name, how many words it takes, the flags it knows (true: the
// flag takes a value), what its words are called, and what it does.
struct Command {
  const char* name;
  // Both bounds are inclusive.
  size_t minWords, maxWords;
  std::map<std::string, bool> flags;
  // Completes the message "NAME wants ..." that readArgs prints when the number of words is wrong.
  const char* wants;
  // Called only with Args that readArgs accepted for this same entry; the result becomes the exit
  // status.
  int (*run)(const Args&);
};

// Returns the exit status 1, so that a handler can report and leave in one statement.
int failed(const base::Error& e) {
  std::fprintf(stderr, "ambrevast-publish: %s\n", e.text().c_str());
  return 1;
}

// A command line that cannot be run: one line that names the mistake.
int misused(const std::string& why) {
  std::fprintf(stderr, "ambrevast-publish: %s\n", why.c_str());
  return 2;
}

// The span of --expires, in seconds.
std::optional<int64_t> expiresSpan(const Args& a) {
  // No flag gives a span of 0, while nullopt means a bad value already reported; callers must test
  // the optional itself, not the number in it.
  if (!a.has("--expires")) return 0;
  auto span = base::ParseSpan(a.flag("--expires"));
  if (!span) {
    misused("--expires wants whole days or hours, such as 30d or 12h, got \"" +
            a.flag("--expires") + "\"");
    return std::nullopt;
  }
  return *span;
}

// A whole number from `lo` to `hi`, or nullopt after saying why not.
std::optional<int> number(const Args& a, const std::string& f, int lo, int hi,
                          const std::string& what) {
  // The upper bound goes to ParseDecimal and the lower one is checked here. With "--patch-level 0"
  // and lo 1, n holds 0, which is below 1, so the message reads "--patch-level 0: not a level from
  // 1 to 19, or max".
  auto n = base::ParseDecimal(a.flag(f), hi);
  if (!n || *n < lo) {
    misused(f + " " + a.flag(f) + ": " + what);
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

int keygen(const Args& a) {
  const std::string& file = a.words[0];
  if (!a.has("--from-seed")) {
    auto pub = publish::keygen(file);
    if (!pub) return failed(pub.error());
    std::printf("%s\n", pub->c_str());
    return 0;
  }
  std::string seed = a.flag("--from-seed");
  // A seed on the command line is visible to other users of the machine while
  // it runs; "-" reads it from standard input instead.
  if (seed == "-") {
    seed.clear();
    char buf[256];
    // Reads until the input ends or 4096 bytes are held: sixteen full reads of 256 bytes fill the
    // seed, and what a seventeenth brings is dropped. This bounds memory when something endless is
    // piped in.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0 && seed.size() < 4096;)
      seed.append(buf, n);
    // Drops the line ending that echo or an editor leaves, so "ab\r\n" becomes "ab". Only the end
    // is trimmed, and only for a seed read from standard input; one given on the command line goes
    // on as it is.
    while (!seed.empty() && (seed.back() == '\n' || seed.back() == '\r' || seed.back() == ' '))
      seed.pop_back();
  }
  auto pub = publish::keyFromSeed(file, seed);
  if (!pub) return failed(pub.error());
  std::printf("%s\n", pub->c_str());
  return 0;
}

int pubkey(const Args& a) {
  auto pub = publish::publicKeyOf(a.words[0]);
  if (!pub) return failed(pub.error());
  std::printf("%s\n", pub->c_str());
  return 0;
}

int sign(const Args& a) {
  // The two consents, to a change of key and to a key that launchers would not trust, travel with
  // the key file; --allow-future is passed separately.
  publish::Signing s{a.words[0], a.has("--new-key"), a.has("--force")};
  auto st = publish::signManifest(s, a.words[1], a.has("--allow-future"));
  if (!st) return failed(st.error());
  return 0;
}

int verify(const Args& a) {
  auto raw = platform::readFile(a.words[1]);
  if (!raw) return failed(raw.error());
  // Without a third word the signature is looked for under the name SignatureOf derives from the
  // manifest's path.
  auto sig =
      platform::readFile(a.words.size() == 3 ? a.words[2] : netwire::SignatureOf(a.words[1]));
  if (!sig) return failed(sig.error());
  auto m = netwire::VerifyManifest(*raw, *sig, a.words[0]);
  if (!m) return failed(m.error());
  // Prints the manifest encoded again from what VerifyManifest returned, not the bytes of the
  // file, and only once the check has passed; a failure leaves standard output empty.
  std::printf("%s\n", netwire::EncodeManifest(*m).c_str());
  return 0;
}

int buildid(const Args& a) {
  int status = 0;
  for (const auto& file : a.words) {
    auto id = netwire::BuildIDOf(file);
    if (!id) {
      // One bad file does not stop the others, and no later success resets the status: with three
      // files of which the second fails, two ids are printed and the result is 1.
      status = failed(id.error());
      continue;
    }
    std::printf("%s\n", id->c_str());
  }
  return status;
}

int manifest(const Args& a) {
  publish::ReleaseOptions o;
  o.signing = {a.words[0], a.has("--new-key"), a.has("--force")};
  o.dir = a.words[1];
  o.description = a.words[2];
  o.generated = a.flag("--generated");
  o.dryRun = a.has("--dry-run");
  o.allowFuture = a.has("--allow-future");
  // Each flag value from here down is checked before publishRelease is called, so a mistake in one
  // ends with status 2 before any release work starts.
  auto expires = expiresSpan(a);
  if (!expires) return 2;
  o.expires = *expires;
  // Options whose flags are absent keep the defaults that ReleaseOptions gives them, hence the
  // has() test around each.
  if (a.has("--patches")) {
    auto n = number(a, "--patches", 0, 999, "not a whole number from 0 to 999");
    if (!n) return 2;
    o.maxPatches = *n;
  }
  if (a.has("--block-size")) {
    auto size = publish::parseBlockSize(a.flag("--block-size"));
    if (!size) {
      return misused("--block-size " + a.flag("--block-size") +
                     ": not a power of two from 64K to 64M (bytes, or with a K or M suffix)");
    }
    o.blockSize = *size;
  }
  if (a.has("--mirror")) {
    auto mirrors = publish::mirrorList(a.values("--mirror"));
    if (!mirrors) return misused(mirrors.error().text());
    o.mirrors = std::move(*mirrors);
  }
  if (a.has("--patch-level")) {
    // The word "max" is matched before any number is parsed, and stands for the same level as the
    // highest number accepted.
    auto n = a.flag("--patch-level") == "max"
                 ? std::optional<int>(publish::kPatchLevelMax)
                 : number(a, "--patch-level", 1, publish::kPatchLevelMax,
                          "not a level from 1 to 19, or max");
    if (!n) return 2;
    o.patch.level = *n;
  }
  auto m = publish::publishRelease(o);
  if (!m) return failed(m.error());
  // Published all the same: the maker may know the players' fonts better.
  for (const std::string& text : publish::undrawnTexts(*m))
    std::fprintf(stderr, "ambrevast-publish: warning: %s\n", text.c_str());
  // Leaves before the summary below, which would claim a release was published; the font warnings
  // above are still given, so a dry run shows them too.
  if (o.dryRun) {
    std::printf("dry run: nothing written\n");
    return 0;
  }
  // Adds up the patches of the main list and of each platform's list: builds with 2 and 3 patches
  // and one platform build with 1 make 6. The number of builds printed beside it counts the main
  // list alone.
  size_t patches = 0;
  for (const auto& b : m->Builds) patches += b.Patches.size();
  for (const auto& [os, list] : m->Platforms) {
    for (const auto& b : list) patches += b.Patches.size();
  }
  std::printf("published %zu builds, latest %s, generated %s, %zu patches\n", m->Builds.size(),
              m->Latest.c_str(), m->Generated.c_str(), patches);
  return 0;
}

int refresh(const Args& a) {
  auto expires = expiresSpan(a);
  if (!expires) return 2;
  const publish::Signing s{a.words[0], a.has("--new-key"), a.has("--force")};
  // Stays nullopt without --mirror, which tells refreshManifest that no new mirrors were given.
  std::optional<std::vector<std::string>> mirrors;
  if (a.has("--mirror")) {
    auto given = publish::mirrorList(a.values("--mirror"));
    if (!given) return misused(given.error().text());
    mirrors = std::move(*given);
  }
  // Stays empty unless --unseal is given; past the check below, an unsealing refresh always has a
  // path here.
  std::string sealKeys;
  if (a.has("--unseal")) {
    // Beside the description, which usually lies beside DIR or where the maker works.
    sealKeys = a.flag("--seal-keys");
    const std::string name(publish::kSealKeysName);
    // The folder that holds DIR is tried before the working directory, and the first hit wins
    // because sealKeys is then no longer empty. For DIR "rel/out" that means "rel", then ".". A
    // path named with --seal-keys skips both, and its existence is not tested here.
    for (const auto& dir : {platform::dirName(platform::cleanPath(a.words[1])), std::string(".")}) {
      if (sealKeys.empty() && platform::pathExists(platform::joinPath({dir, name})))
        sealKeys = platform::joinPath({dir, name});
    }
    if (sealKeys.empty())
      return failed(base::Error("no " + name + " beside " + a.words[1] +
                                " or here; name it with --seal-keys FILE"));
  }
  auto m =
      publish::refreshManifest(s, a.words[1], a.flag("--generated"), *expires, mirrors, sealKeys);
  if (!m) return failed(m.error());
  const std::string manifest(netwire::kManifestName);
  // The last two strings are both empty for a manifest without an expiry, so the line then ends
  // after the stamp.
  std::printf("refreshed %s/%s: generated %s%s%s\n", a.words[1].c_str(), manifest.c_str(),
              m->Generated.c_str(), m->Expires.empty() ? "" : ", expires ", m->Expires.c_str());
  return 0;
}

int checkMirrors(const Args& a) {
  auto agree = publish::checkMirrors(a.words[0], a.values("--mirror"), [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Standard output is usually buffered in blocks when it goes to a pipe or file; flushing each
    // line lets a reader there follow a long check as it runs.
    std::fflush(stdout);
  });
  if (!agree) return failed(agree.error());
  // Mirrors that differ give the same status as a check that could not be made, so a script needs
  // only to test for 0; the printed lines tell the two apart.
  return *agree ? 0 : 1;
}

int serve(const Args& a) {
  int port = 0;
  if (a.has("--port")) {
    auto p = number(a, "--port", 0, 65535, "not a port");
    if (!p) return 2;
    port = *p;
  }
  // Listens on the loopback address unless told otherwise, so other machines reach the folder only
  // when the maker names a host.
  const std::string host = a.has("--host") ? a.flag("--host") : "127.0.0.1";
  auto st = publish::serve(a.words[0], host, port);
  if (!st) return failed(st.error());
  return 0;
}

const std::vector<Command>& commands() {
  // Built on the first call and kept for the whole run, so the references run and readArgs hold
  // into it stay valid. Word counts here must match what each handler indexes: lowering a minimum
  // would let a handler read past the end of its words.
  static const std::vector<Command> table = {
      {"keygen", 1, 1, {{"--from-seed", true}}, "KEYFILE", keygen},
      {"pubkey", 1, 1, {}, "KEYFILE", pubkey},
      {"sign",
       2,
       2,
       {{"--allow-future", false}, {"--new-key", false}, {"--force", false}},
       "KEYFILE MANIFEST",
       sign},
      {"verify", 2, 3, {}, "PUBHEX MANIFEST [SIG]", verify},
      {"buildid", 1, SIZE_MAX, {}, "FILE...", buildid},
      {"manifest",
       3,
       3,
       {{"--generated", true},
        {"--expires", true},
        {"--patches", true},
        {"--patch-level", true},
        {"--block-size", true},
        {"--mirror", true},
        {"--dry-run", false},
        {"--allow-future", false},
        {"--new-key", false},
        {"--force", false}},
       "KEYFILE DIR DESCRIPTION",
       manifest},
      {"refresh",
       2,
       2,
       {{"--expires", true},
        {"--generated", true},
        {"--mirror", true},
        {"--unseal", false},
        {"--seal-keys", true},
        {"--new-key", false},
        {"--force", false}},
       "KEYFILE DIR",
       refresh},
      {"check-mirrors", 1, 1, {{"--mirror", true}}, "DIR", checkMirrors},
      {"serve", 1, 1, {{"--port", true}, {"--host", true}}, "DIR", serve},
  };
  return table;
}

// Reads the command line after the command's name for `c`: flags anywhere, as
// "--flag VALUE" or "--flag=VALUE". Says in one line what is wrong, if anything.
std::optional<Args> readArgs(const Command& c, const std::vector<std::string>& in) {
  Args a;
  for (size_t i = 0; i < in.size(); ++i) {
    const std::string& arg = in[i];
    // Only a double dash marks a flag, so "-" and "-x" count as words. A bare "--" is not a
    // separator: it is looked up as a flag and refused as unknown.
    if (!arg.starts_with("--")) {
      a.words.push_back(arg);
      continue;
    }
    const size_t eq = arg.find('=');
    // Without "=" eq is npos, and substr then takes the whole argument as the name.
    const std::string name = arg.substr(0, eq);
    auto known = c.flags.find(name);
    if (known == c.flags.end()) {
      misused(name + ": unknown flag for " + c.name);
      return std::nullopt;
    }
    if (!known->second) {
      if (eq != std::string::npos) {
        misused(name + ": takes no value");
        return std::nullopt;
      }
      a.flags[name].push_back("");
    } else if (eq != std::string::npos) {
      // Splits at the first "=" only, so "--seal-keys=a=b" gives the value "a=b"; "--seal-keys="
      // gives an empty value rather than an error.
      a.flags[name].push_back(arg.substr(eq + 1));
    } else if (i + 1 < in.size()) {
      // Takes the next argument whatever it looks like and steps over it, which is how
      // "--from-seed -" works; it also means "--host --port" sets the host to "--port".
      a.flags[name].push_back(in[++i]);
    } else {
      misused(name + ": needs a value");
      return std::nullopt;
    }
  }
  // Counted only after the whole line is read, since flags may stand before, between or after the
  // words.
  if (a.words.size() < c.minWords || a.words.size() > c.maxWords) {
    misused(std::string(c.name) + " wants " + c.wants);
    return std::nullopt;
  }
  return a;
}

int run(const std::vector<std::string>& a) {
  if (a.empty() || a[0] == "-h" || a[0] == "--help" || a[0] == "help") {
    // Help that was asked for is a result, on standard output with status 0; an empty command line
    // is a mistake, so the same text goes to standard error with status 2.
    std::fputs(kUsage, a.empty() ? stderr : stdout);
    return a.empty() ? 2 : 0;
  }
  for (const auto& c : commands()) {
    if (a[0] != c.name) continue;
    // Leaves out the command's name, so that words[0] is the first word after it.
    auto args = readArgs(c, std::vector<std::string>(a.begin() + 1, a.end()));
    if (!args) return 2;
    return c.run(*args);
  }
  return misused(a[0] + ": unknown command (ambrevast-publish -h lists them)");
}

}  // namespace

int main(int argc, char** argv) {
  int status = run(std::vector<std::string>(argv + 1, argv + argc));
  std::fflush(stdout);
  return status;
}
