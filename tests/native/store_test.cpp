// The key-value store service: file names, member order, what reaches the
// disk and in which order, and damaged or unwritable files.
#include "services/store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fake_app.hpp"
#include "service_test_util.hpp"

namespace norva::services {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::Reply;
using testing::FakeApp;
using testing::list_dir;
using testing::ServiceCaller;
using testing::TempDir;
using Ordered = nlohmann::ordered_json;

// The store name op() and ok() use when a test gives none. It is a bare name, which file() joins
// to the data folder.
constexpr const char* kFile = "norva-settings.json";

// A file that cannot be opened yields an empty string instead of an error, so a missing file and
// an empty one look the same here. Tests that must tell them apart also use fs::exists or
// list_dir.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folders are made first because ofstream does not create them. The unnamed stream is closed
// at the end of its statement, so the whole content is in the file on return.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The member names of the file's object, in the order the file has them.
std::vector<std::string> file_keys(const fs::path& p) {
  std::vector<std::string> keys;
  // The ordered variant keeps members as the text has them. The default nlohmann object sorts by
  // key and would hide a wrong order.
  const Ordered data = Ordered::parse(read_file(p));
  for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
  return keys;
}

class Store : public ::testing::Test {
 protected:
  Store() {
    // Not there yet: the first save creates it with its parents.
    app.data_dir = dir.path() / "data" / "norva";
  }

  fs::path file(const std::string& name = kFile) const { return app.data_dir / name; }

  // The path is put in last and replaces one already in args. Tests of missing or malformed paths
  // therefore use the caller directly.
  Reply op(const std::string& name, Json args = Json::object(), const std::string& path = kFile) {
    args["path"] = path;
    return caller.call(name, std::move(args));
  }
  Json ok(const std::string& name, Json args = Json::object(), const std::string& path = kFile) {
    Reply r = op(name, std::move(args), path);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure
    // the test runs on with whatever value() gives.
    EXPECT_TRUE(r.ok()) << name << ": " << r.error();
    return r.value();
  }

  TempDir dir;
  FakeApp app;
  StoreService service;
  // Declared last because it is built from service and app, and so it is also destroyed before
  // them.
  ServiceCaller caller{service, &app};
};

TEST_F(Store, NamesThatCouldLeaveTheDataFolderAreRefused) {
  // The explicit length of 3 keeps the zero byte inside the name; without it the string would end
  // at "a".
  const std::string bad[] = {"../x",      "a/b", "a\\b", ".", "..", "", "a\nb", "/abs.json", std::string("a\0b", 3),
                             "tab\t.json"};
  // Every operation gets the same key and value, whether it needs them or not, so that the name is
  // the one thing wrong with the call.
  const char* ops[] = {"load", "get", "set", "save", "delete", "entries"};
  for (const auto& name : bad) {
    for (const char* o : ops) {
      SCOPED_TRACE(std::string(o) + " \"" + name + "\"");
      Reply r = op(o, {{"key", "k"}, {"value", 1}}, name);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "invalid store file name");
    }
  }
  // The data folder lies two levels below dir, so an empty dir shows that no refused call created
  // even the parent folders.
  EXPECT_TRUE(list_dir(dir.path()).empty());

  // Near misses that must pass: "..x" starts with dots but does not name the parent folder, and
  // "books.json" and "webviews" merely begin with a name the next test expects to be refused.
  for (const std::string good : {"norva-cloud.json", "..x", "with space.json", "Ünïcode", "books.json", "webviews"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(op("set", {{"key", "k"}, {"value", 1}}, good).ok());
    EXPECT_TRUE(op("save", {}, good).ok());
    EXPECT_TRUE(fs::exists(file(good)));
  }
}

TEST_F(Store, TheHostsOwnFolderNamesAreRefused) {
  // The book store and the web view's storage live beside the store files:
  // a store file saved under one of their names before the folder exists
  // would take its place for good.
  for (const std::string name : {"books", "webview", "Books", "WEBVIEW"}) {
    // The capitalised spellings in the outer list mean that an exact comparison with the
    // lower-case names is not enough.
    for (const char* o : {"load", "set", "save"}) {
      SCOPED_TRACE(std::string(o) + " " + name);
      Reply r = op(o, {{"key", "k"}, {"value", 1}}, name);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), "invalid store file name");
    }
  }
  EXPECT_TRUE(list_dir(app.data_dir).empty());
}

TEST_F(Store, MembersKeepTheOrderTheyWereFirstSetIn) {
  ok("set", {{"key", "a"}, {"value", 1}});
  ok("set", {{"key", "b"}, {"value", "two"}});
  ok("set", {{"key", "c"}, {"value", {{"deep", true}}}});
  // Setting an existing key replaces its value but not its place: "a" stays ahead of "b" and "c"
  // although it was written last.
  ok("set", {{"key", "a"}, {"value", "one again"}});

  EXPECT_EQ(ok("entries"), Json::parse(R"([["a", "one again"], ["b", "two"], ["c", {"deep": true}]])"));
  EXPECT_EQ(ok("keys"), Json::parse(R"(["a", "b", "c"])"));
  EXPECT_EQ(ok("values"), Json::parse(R"(["one again", "two", {"deep": true}])"));
  EXPECT_EQ(ok("length"), 3);

  ok("save");
  // The key list checks the order in the file; the comparison after it checks the values.
  EXPECT_EQ(file_keys(file()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Json::parse(read_file(file())), Json::parse(R"({"a": "one again", "b": "two", "c": {"deep": true}})"));

  // Deleting keeps the others in place; a key set anew goes to the end.
  EXPECT_EQ(ok("delete", {{"key", "a"}}), true);
  // Deleting an absent key is a successful call that answers false, not a failure: ok() would
  // report an error reply.
  EXPECT_EQ(ok("delete", {{"key", "a"}}), false);
  ok("set", {{"key", "a"}, {"value", 0}});
  EXPECT_EQ(ok("keys"), Json::parse(R"(["b", "c", "a"])"));
}

TEST_F(Store, ValuesComeBackAsTheyWereSetAlsoAfterARestart) {
  struct Case {
    const char* key;
    Json value;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through one would give
  // 9007199254740992. The null value and the empty key are legal and must not be taken for absent
  // ones.
  const Case cases[] = {
      {"norva_theme", "dark"},
      {"norva_font_size", "18"},
      {"number", 17},
      {"big", 9007199254740993LL},
      {"fraction", 0.25},
      {"flag", false},
      {"nothing", nullptr},
      {"list", Json::array({1, "x", nullptr})},
      {"object", {{"fileId", "abc"}, {"lastSync", 1700000000000LL}}},
      {"unicode", "Grüße 🙂"},
      {"", "empty key"},
  };
  for (const auto& c : cases) ok("set", {{"key", c.key}, {"value", c.value}});
  ok("save");

  // A second service has nothing in memory, so its answers must come from the saved file, while
  // the first one still answers from its own store.
  StoreService restarted;
  ServiceCaller again(restarted, &app);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ok("get", {{"key", c.key}}), (Json{{"found", true}, {"value", c.value}}));
    Reply r = again.call("get", {{"path", kFile}, {"key", c.key}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), (Json{{"found", true}, {"value", c.value}}));
    Reply has = again.call("has", {{"path", kFile}, {"key", c.key}});
    EXPECT_EQ(has.value(), true);
  }
  // The found flag is what separates an absent key from one holding null, as "nothing" does above:
  // value is null in both answers.
  EXPECT_EQ(ok("get", {{"key", "absent"}}), (Json{{"found", false}, {"value", nullptr}}));
  EXPECT_EQ(ok("has", {{"key", "absent"}}), false);
}

TEST_F(Store, LoadKeepsTheFilesOrderAndAMissingFileIsAnEmptyStore) {
  EXPECT_EQ(ok("load", {}, "absent.json"), nullptr);
  EXPECT_EQ(ok("length", {}, "absent.json"), 0);
  // Loading a missing file succeeds but must not create it; a file appears at the first save.
  EXPECT_FALSE(fs::exists(file("absent.json")));

  // The keys are out of alphabetical order on purpose: a reader that sorted them would give a, m,
  // z.
  write_file(file(), R"({"z": 1, "a": 2, "m": {"y": 1, "b": 2}})");
  EXPECT_EQ(ok("load"), nullptr);
  EXPECT_EQ(ok("keys"), Json::parse(R"(["z", "a", "m"])"));
  ok("set", {{"key", "n"}, {"value", 3}});
  ok("save");
  EXPECT_EQ(file_keys(file()), (std::vector<std::string>{"z", "a", "m", "n"}));
}

TEST_F(Store, ReloadReadsTheFileAgainAndDropsUnsavedChanges) {
  ok("set", {{"key", "saved"}, {"value", 1}});
  ok("save");
  ok("set", {{"key", "unsaved"}, {"value", 2}});
  // Written behind the service's back, with a new key and another value for "saved", so the
  // answers show whether they come from memory or from the file.
  write_file(file(), R"({"edited": "outside", "saved": 5})");

  // The loaded store is kept until asked to read again.
  EXPECT_EQ(ok("keys"), Json::parse(R"(["saved", "unsaved"])"));
  EXPECT_EQ(ok("reload"), nullptr);
  // Memory is replaced, not merged: "unsaved" is gone, "saved" is 5 instead of 1, and the order is
  // now the file's.
  EXPECT_EQ(ok("entries"), Json::parse(R"([["edited", "outside"], ["saved", 5]])"));
}

TEST_F(Store, ClearAndResetEmptyTheStore) {
  for (const char* o : {"clear", "reset"}) {
    SCOPED_TRACE(o);
    ok("set", {{"key", "a"}, {"value", 1}});
    ok("save");
    EXPECT_EQ(ok(o), nullptr);
    EXPECT_EQ(ok("length"), 0);
    // Emptying the store changes memory alone. The file keeps {"a": 1} until the next save, which
    // writes an empty object and does not remove the file.
    EXPECT_EQ(Json::parse(read_file(file())), Json::parse(R"({"a": 1})"));
    ok("save");
    EXPECT_EQ(Json::parse(read_file(file())), Json::object());
  }
}

TEST_F(Store, ADamagedFileIsKeptBesideAndAFreshStoreCarriesOn) {
  // Besides broken syntax, the list has valid JSON that is not an object, an empty file, text
  // after a complete object, and a byte that is not valid UTF-8. Each counts as damaged.
  const std::string damaged[] = {"{", "[1, 2]", "\"text\"", "", "not json", "{\"a\": 1} trailing", "{\"a\": \"\xff\"}"};
  for (const auto& content : damaged) {
    SCOPED_TRACE(content);
    // Each round needs an empty folder, so that the plain ".damaged" name is free, and a new
    // service, so that no loaded store hides the file.
    fs::remove_all(app.data_dir);
    StoreService fresh;
    ServiceCaller c(fresh, &app);
    write_file(file(), content);
    // No load comes first: the first operation on a store reads its file by itself.
    Reply entries = c.call("entries", {{"path", kFile}});
    ASSERT_TRUE(entries.ok()) << entries.error();
    EXPECT_EQ(entries.value(), Json::array());
    // The damaged bytes are kept as they were; nothing is written in their
    // place until the store is saved.
    EXPECT_EQ(read_file(file("norva-settings.json.damaged")), content);
    // The damaged file is moved, not copied, which leaves its old name free for the next save.
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(c.call("set", {{"path", kFile}, {"key", "norva_theme"}, {"value", "dark"}}).ok());
    ASSERT_TRUE(c.call("save", {{"path", kFile}}).ok());
    EXPECT_EQ(file_keys(file()), std::vector<std::string>{"norva_theme"});
    EXPECT_EQ(list_dir(app.data_dir), (std::vector<std::string>{kFile, "norva-settings.json.damaged"}));
  }
}

TEST_F(Store, AnEarlierDamagedCopyIsNeverOverwritten) {
  const std::string contents[] = {"first {", "second {", "third {"};
  for (const auto& content : contents) {
    // A service that had already loaded the store would not read the file again, so each round
    // starts a new one. The load moves the file away, and the next round writes another under the
    // same name.
    StoreService fresh;
    ServiceCaller c(fresh, &app);
    write_file(file(), content);
    ASSERT_TRUE(c.call("load", {{"path", kFile}}).ok());
  }
  // The oldest copy has the plain suffix and later ones count from 2, so a higher number means a
  // newer copy.
  EXPECT_EQ(read_file(file("norva-settings.json.damaged")), "first {");
  EXPECT_EQ(read_file(file("norva-settings.json.damaged-2")), "second {");
  EXPECT_EQ(read_file(file("norva-settings.json.damaged-3")), "third {");
}

TEST_F(Store, AFileThatCannotBeReadIsRefusedNotSetAside) {
  // A folder in the file's place reads with an error, which says nothing
  // about its content.
  fs::create_directories(file());
  Reply r = op("load");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Is a directory");
  // The folder must still be under its own name: setting aside is for content that was read and
  // found damaged, not for a failed read.
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(list_dir(app.data_dir), std::vector<std::string>{kFile});
}

// Makes the next writes of the process fail; undone at the end of the scope.
class WriteFailure {
 public:
  // The tests hold these objects through a base pointer, so without a virtual destructor the
  // undoing in the derived classes would not run.
  virtual ~WriteFailure() = default;
};

class ReadOnlyFolder : public WriteFailure {
 public:
  // Without write permission on the folder no entry can be created, renamed or removed in it. This
  // does not stop writes to a file that already exists there.
  explicit ReadOnlyFolder(fs::path dir) : dir_(std::move(dir)) {
    fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  ~ReadOnlyFolder() override { fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::add); }

 private:
  fs::path dir_;
};

// A file-size limit: writing past it fails with EFBIG, even for root.
class FileSizeLimit : public WriteFailure {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // Going over the limit also raises SIGXFSZ, which ends the process by default. Ignoring it
    // lets the write return its error instead.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    // Just the soft limit is lowered. The hard limit stays, since a process without privileges
    // could not raise it again.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() override {
    // The limit is lifted before the signal handler returns, so no write in between can meet the
    // limit with the default action in force.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(Store, AFailedSaveLeavesTheOldFileAndNoTemporaryFiles) {
  struct Case {
    const char* what;
    // A factory instead of a finished object, because the failure may start only after the old
    // file has been saved.
    std::function<std::unique_ptr<WriteFailure>(const fs::path&)> fail;
    bool needs_non_root;
  };
  const Case cases[] = {
      {"read-only folder", [](const fs::path& d) { return std::make_unique<ReadOnlyFolder>(d); }, true},
      {"file size limit", [](const fs::path&) { return std::make_unique<FileSizeLimit>(4096); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Root is not held back by permission bits, so the save would succeed. The size limit binds
    // root too, so that case still runs.
    if (c.needs_non_root && ::geteuid() == 0) {
      std::cout << "(not run as root, who writes anywhere: " << c.what << ")\n";
      continue;
    }
    // The previous round leaves its long value in memory and on disk; this brings the store back
    // to a small one that fits the limit.
    ok("clear");
    ok("set", {{"key", "k"}, {"value", "old"}});
    ok("save");
    const std::string old_content = read_file(file());

    // 100000 characters are far more than the 4096 bytes the size limit allows, so that save fails
    // after the writing has begun.
    ok("set", {{"key", "k"}, {"value", std::string(100000, 'n')}});
    {
      // Lives until the end of this block, and its destructor also runs if the ASSERT below leaves
      // the test. The checks and the second save then run with writing possible again.
      auto failure = c.fail(app.data_dir);
      Reply r = op("save");
      ASSERT_FALSE(r.ok());
      EXPECT_FALSE(r.error().empty());
    }
    EXPECT_EQ(read_file(file()), old_content);
    EXPECT_EQ(list_dir(app.data_dir), std::vector<std::string>{kFile});

    // The change is still in memory and reaches the disk once it can.
    ok("save");
    EXPECT_EQ(Json::parse(read_file(file()))["k"], std::string(100000, 'n'));
    EXPECT_EQ(list_dir(app.data_dir), std::vector<std::string>{kFile});
  }
}

TEST_F(Store, TheTemporaryFilesOfAnInterruptedSaveAreRemovedAtStartAndNothingElse) {
  write_file(file(), R"({"norva_theme": "dark"})");
  // Leftovers are named as a dot, the store's file name, ".tmp-" and twelve characters. This one
  // holds a value cut off midway, as an interrupted write would leave it.
  write_file(file(".norva-settings.json.tmp-abcdefghij12"), R"({"norva_theme": "da)");
  write_file(file(".norva-cloud.json.tmp-0123456789ab"), "");
  write_file(file(".hidden-note"), "not ours to remove");
  write_file(file("books") / ".b_1.tmp-abcdefghij12", "the book store cleans its own");
  // The name fits the pattern but belongs to a folder, so it must survive. So must the note, which
  // lacks ".tmp-", and the file inside books, as subfolders are not searched.
  fs::create_directory(file(".dir.tmp-abcdefghij12"));
  remove_leftover_store_writes(app);
  EXPECT_EQ(list_dir(app.data_dir),
            (std::vector<std::string>{".dir.tmp-abcdefghij12", ".hidden-note", "books", kFile}));
  EXPECT_EQ(list_dir(file("books")), std::vector<std::string>{".b_1.tmp-abcdefghij12"});
  EXPECT_EQ(ok("get", {{"key", "norva_theme"}}), (Json{{"found", true}, {"value", "dark"}}));
}

TEST_F(Store, ChangesAndSavesReachTheDiskInTheOrderTheyWereMade) {
  // The settings mirror does not wait: each write sets a key and saves.
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  for (int i = 1; i <= 100; ++i) {
    // send() returns without waiting for the answer, so many calls can be pending at once. The
    // replies are kept and waited for after the loop.
    replies.push_back(caller.send("set", {{"path", kFile}, {"key", "k"}, {"value", i}}));
    replies.push_back(caller.send("save", {{"path", kFile}}));
  }
  for (auto& r : replies) {
    Reply answer = r->wait();
    EXPECT_TRUE(answer.ok()) << answer.error();
    // Each call must be answered exactly once, even under this load.
    EXPECT_EQ(r->sends(), 1);
  }
  // Any save that overtook a later one would leave a smaller number than 100 in the file.
  EXPECT_EQ(Json::parse(read_file(file())), Json::parse(R"({"k": 100})"));
  std::vector<int> expected(caller.issued());
  // Calls are numbered from 0 as they are issued, so answers in the right order read 0, 1, 2 and
  // so on.
  for (int i = 0; i < caller.issued(); ++i) expected[i] = i;
  EXPECT_EQ(caller.answer_order(), expected);
  EXPECT_EQ(list_dir(app.data_dir), std::vector<std::string>{kFile});
}

TEST_F(Store, StoresOfDifferentNamesAreSeparate) {
  ok("set", {{"key", "a"}, {"value", 1}}, "one.json");
  ok("set", {{"key", "b"}, {"value", 2}}, "two.json");
  ok("save", {}, "two.json");
  EXPECT_EQ(ok("entries", {}, "one.json"), Json::parse(R"([["a", 1]])"));
  EXPECT_EQ(ok("entries", {}, "two.json"), Json::parse(R"([["b", 2]])"));
  // Saving one store does not write the others: "one.json" has its change in memory but no file
  // yet.
  EXPECT_FALSE(fs::exists(file("one.json")));
  EXPECT_TRUE(fs::exists(file("two.json")));
}

TEST_F(Store, MalformedCallsAnswerAFailure) {
  struct Case {
    const char* what;
    const char* op;
    Json args;
  };
  const Case cases[] = {
      {"no path", "load", Json::object()},
      {"path not a text", "load", {{"path", 7}}},
      {"get without key", "get", {{"path", kFile}}},
      {"set without key", "set", {{"path", kFile}, {"value", 1}}},
      {"key not a text", "delete", {{"path", kFile}, {"key", 1}}},
      {"unknown operation", "drop", {{"path", kFile}}},
      {"arguments not an object", "load", Json::array({kFile})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Called directly, because op() would fill in a valid path and so hide the faulty ones.
    Reply r = caller.call(c.op, c.args);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().empty());
  }
  // Bad arguments must be turned down before anything touches the disk, even when the path itself
  // is valid.
  EXPECT_FALSE(fs::exists(app.data_dir));
}

}  // namespace
}  // namespace norva::services
