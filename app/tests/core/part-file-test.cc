// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// What is on disk after a part's file meets a fault: its folder made
// read-only or moved away mid-write, its process killed or stopped by a
// file-size limit, a replaced file's mode and owner, and a symbolic link of
// the part's name. Nothing may be left behind, no part may appear
// truncated, and the file that was there before must survive intact.
#include "part-test-pdf.hh"

#include "logger.hh"
#include "part-file.hh"
#include "part-writer.hh"
#include "unique-fd.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace part_test;
using vellix::OutputGroup;
using vellix::PartError;
using vellix::PartErrorKind;
using vellix::PartFile;
using vellix::PartTemp;
using vellix::UniqueFd;
using vellix::WrittenPart;

const fs::path tools_dir = TEST_TOOLS_DIR;

std::string temp_name(PartTemp temp) {
    return temp == PartTemp::Unnamed ? "unnamed" : "named";
}

// The names in a folder, hidden ones included.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename());
    return names;
}

void write_fd(int fd, const std::string& bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::variant<PartFile, PartError> create(const fs::path& dir, const std::string& name,
                                         PartTemp temp = PartTemp::Unnamed) {
    return PartFile::create(dir.string(), name, temp);
}

// Makes a folder refuse new and removed entries for as long as it lives, for
// root too: root passes permission checks, but not the immutable flag.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder) {
        if (::geteuid() != 0) {
            fs::permissions(
                folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
            applied_ = true;
            return;
        }
        applied_ = set_immutable(true);
    }
    ~ReadOnlyFolder() { lift(); }

    bool applied() const { return applied_; }
    void lift() {
        if (!applied_)
            return;
        if (::geteuid() != 0)
            fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
        else
            set_immutable(false);
        applied_ = false;
    }

  private:
    bool set_immutable(bool on) {
        const UniqueFd fd(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        int flags = 0;
        bool done = fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        return done && ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
    }

    fs::path folder_;
    bool applied_ = false;
};

class PartFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        vellix::set_log_level(vellix::LogLevel::Off);
        fs::create_directory(out());
    }

    fs::path out() const { return scratch.path / "out"; }

    // A one-page source whose part is about as long as bulk bytes.
    fs::path source(size_t bulk = 0) {
        auto path = scratch.path / "doc.pdf";
        write_bytes(path, raw_pdf({
                              {1, "<< /Type /Catalog /Pages 2 0 R >>"},
                              {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                              {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 99 99] "
                                  "/Contents 4 0 R >>"},
                              {4, stream_body("0 0 m 9 9 l S" + std::string(bulk, ' '))},
                          }));
        return path;
    }

    vellix::PartResult write(const fs::path& from, const fs::path& dir) {
        return vellix::write_group(cache, from.string(), dir.string(), OutputGroup{0, 0});
    }

    ScratchDir scratch;
    vellix::SourceCache cache;
};

// A folder that stops taking entries in the middle of a part: the part fails,
// the file it would have replaced is intact, and no temporary is left once
// the folder takes entries again and the next part is written there. A
// folder moved away in the middle of a part is still the one the part goes
// to, or the one cleaned when the part is abandoned.
TEST_F(PartFiles, FolderFaultsMidPartLeaveNothingBehind) {
    enum class Fault { ReadOnly, Moved, MovedThenAbandoned };
    struct Case {
        const char* name;
        Fault fault;
        bool committed;
        const char* kept; // what doc.pdf holds afterwards
    };
    // Read-only last: where no folder can be made read-only, the test
    // stops there.
    const Case cases[] = {
        {"moved", Fault::Moved, true, "first half, second half"},
        {"moved, then abandoned", Fault::MovedThenAbandoned, false, "old"},
        {"read-only", Fault::ReadOnly, false, "old"},
    };
    for (const auto& c : cases)
        for (PartTemp temp : {PartTemp::Unnamed, PartTemp::Named}) {
            SCOPED_TRACE(temp_name(temp) + ", " + c.name);
            auto folder = scratch.path / "folder";
            auto moved = scratch.path / "moved";
            fs::create_directory(folder);
            write_bytes(folder / "doc.pdf", "old");
            {
                auto created = create(folder, "doc.pdf", temp);
                ASSERT_TRUE(std::holds_alternative<PartFile>(created));
                auto& part = std::get<PartFile>(created);
                write_fd(part.descriptor(), "first half, ");
                std::optional<ReadOnlyFolder> read_only;
                if (c.fault == Fault::ReadOnly) {
                    read_only.emplace(folder);
                    if (!read_only->applied())
                        GTEST_SKIP() << "cannot make a folder read-only here";
                } else {
                    fs::rename(folder, moved);
                }
                write_fd(part.descriptor(), "second half");
                if (c.fault == Fault::MovedThenAbandoned)
                    part.abandon();
                else
                    EXPECT_EQ(part.commit().has_value(), !c.committed);
            }
            auto where = c.fault == Fault::ReadOnly ? folder : moved;
            EXPECT_FALSE(fs::exists(c.fault == Fault::ReadOnly ? moved : folder));
            EXPECT_EQ(read_bytes(where / "doc.pdf"), c.kept);
            if (c.fault != Fault::ReadOnly || temp == PartTemp::Unnamed) {
                EXPECT_EQ(names_in(where), std::set<std::string>{"doc.pdf"});
            }

            // The next part in that folder finds it clean, or cleans it.
            auto next = create(where, "next.pdf", temp);
            ASSERT_TRUE(std::holds_alternative<PartFile>(next));
            write_fd(std::get<PartFile>(next).descriptor(), "next");
            EXPECT_FALSE(std::get<PartFile>(next).commit().has_value());
            EXPECT_EQ(names_in(where), (std::set<std::string>{"doc.pdf", "next.pdf"}));
            fs::remove_all(where);
        }
}

// A writer killed mid-part leaves no file under the part's name and nothing
// that outlives it: an unnamed part vanishes with the process, and a named
// temporary is removed by the next split in that folder. A temporary whose
// writer is still running is left alone.
TEST_F(PartFiles, KilledWriterLeavesNothingForTheNextSplit) {
    auto from = source();
    for (PartTemp temp : {PartTemp::Unnamed, PartTemp::Named}) {
        SCOPED_TRACE(temp_name(temp));
        write_bytes(out() / "doc-page-1.pdf", "old");
        // This process writes a part of its own, under a hidden name, all
        // along.
        auto created = create(out(), "mine.pdf", PartTemp::Named);
        ASSERT_TRUE(std::holds_alternative<PartFile>(created));
        auto& mine = std::get<PartFile>(created);
        write_fd(mine.descriptor(), "mine");

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto killed = create(out(), "doc-page-1.pdf", temp);
            if (auto* part = std::get_if<PartFile>(&killed))
                (void)!::write(part->descriptor(), "half a part", 11);
            ::raise(SIGKILL);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(read_bytes(out() / "doc-page-1.pdf"), "old");
        EXPECT_EQ(names_in(out()).size(), temp == PartTemp::Unnamed ? 2u : 3u);

        std::string report;
        ASSERT_EQ(run(quoted(tools_dir / "split-parts") + " " + quoted(from) + " " + quoted(out()),
                      &report),
                  0)
            << report;
        EXPECT_EQ(names_in(out()).size(), 2u) << "the split removes the leftover, not mine";
        EXPECT_FALSE(mine.commit().has_value());
        EXPECT_EQ(names_in(out()), (std::set<std::string>{"doc-page-1.pdf", "mine.pdf"}));
        EXPECT_EQ(read_bytes(out() / "mine.pdf"), "mine");
        fs::remove(out() / "mine.pdf");
    }
}

// split-parts killed at random moments of a 200-page split over the parts
// of an earlier one: every part's name holds the earlier part or a complete
// new one, and once the next split has run nothing else is in the folder.
TEST_F(PartFiles, SplitKilledAtRandomLeavesOnlyWholeParts) {
    auto from = scratch.path / "long.pdf";
    std::string report;
    ASSERT_EQ(
        run(quoted(tools_dir / "make-fixture") + " " + quoted(from) + " --pages 200", &report), 0)
        << report;
    ASSERT_EQ(
        run(quoted(tools_dir / "split-parts") + " " + quoted(from) + " " + quoted(out()), &report),
        0)
        << report;
    auto names = names_in(out());
    ASSERT_EQ(names.size(), 200u);

    for (int delay_ms : {0, 3, 10, 30, 60, 100, 150, 250}) {
        SCOPED_TRACE("killed after " + std::to_string(delay_ms) + " ms");
        for (auto& name : names)
            write_bytes(out() / name, "old");
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl((tools_dir / "split-parts").c_str(), "split-parts", from.c_str(), out().c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Replacing a name takes two steps (link under a hidden name, then
        // rename), so a kill between them may leave that hidden name; the
        // next split removes it.
        auto now = names_in(out());
        for (auto& name : now) {
            if (!names.count(name)) {
                EXPECT_EQ(name.rfind(".vellix-part-", 0), 0u) << name;
            }
        }
        EXPECT_LE(now.size(), names.size() + 1);
        for (auto& name : names) {
            auto bytes = read_bytes(out() / name);
            if (bytes != "old") {
                ASSERT_GE(bytes.size(), 5u) << name;
                EXPECT_EQ(bytes.substr(bytes.size() - 5), "%%EOF") << name << " is cut short";
            }
        }
    }
    ASSERT_EQ(
        run(quoted(tools_dir / "split-parts") + " " + quoted(from) + " " + quoted(out()), &report),
        0)
        << report;
    EXPECT_EQ(names_in(out()), names);
}

// A file-size limit that a part exceeds makes the write fail, instead of
// ending the process by its signal: split-parts reports the error, the
// earlier part is intact and no temporary is left.
TEST_F(PartFiles, FileSizeLimitFailsThePartWithoutEndingTheProcess) {
    auto from = source(20000);
    write_bytes(out() / "doc-page-1.pdf", "old");
    auto errors = scratch.path / "errors.txt";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{10000, 10000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execl((tools_dir / "split-parts").c_str(), "split-parts", from.c_str(), out().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_bytes(errors).find(std::strerror(EFBIG)), std::string::npos)
        << read_bytes(errors);
    EXPECT_EQ(read_bytes(out() / "doc-page-1.pdf"), "old");
    EXPECT_EQ(names_in(out()), std::set<std::string>{"doc-page-1.pdf"});

    // Outside a part the signal's default action is back.
    ASSERT_TRUE(std::holds_alternative<WrittenPart>(write(from, out())));
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// A replaced file keeps its permission bits (set-id bits excepted) and,
// where the system lets the writer give files away, its owner; the process
// umask plays no part.
TEST_F(PartFiles, ReplacedFileKeepsModeAndOwner) {
    struct Case {
        mode_t mode;
        uid_t uid; // 0: the writer's own
        mode_t kept;
    };
    const Case cases[] = {
        {0600, 0, 0600}, {0640, 0, 0640}, {0664, 0, 0664}, {0644, 4321, 0644}, {06755, 0, 0755},
    };
    auto from = source();
    auto target = out() / "doc-page-1.pdf";
    mode_t mask = ::umask(0);
    for (const auto& c : cases) {
        char label[32];
        std::snprintf(label, sizeof label, "%04o uid %u", unsigned(c.mode), unsigned(c.uid));
        SCOPED_TRACE(label);
        if (c.uid && ::geteuid() != 0)
            continue; // only root can give a file away
        write_bytes(target, "old");
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.uid) {
            ASSERT_EQ(::chown(target.c_str(), c.uid, c.uid), 0);
        }
        struct stat before {};
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
        auto result = write(from, out());
        ASSERT_TRUE(std::holds_alternative<WrittenPart>(result))
            << std::get<PartError>(result).detail;
        struct stat after {};
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "replaced, not rewritten";
        EXPECT_EQ(after.st_mode & 07777, c.kept);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_NE(read_bytes(target), "old");
    }
    // A new file gets 0666 less the umask.
    fs::remove(target);
    ::umask(027);
    ASSERT_TRUE(std::holds_alternative<WrittenPart>(write(from, out())));
    ::umask(mask);
    struct stat fresh {};
    ASSERT_EQ(::stat(target.c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(out()), std::set<std::string>{"doc-page-1.pdf"});
}

// In a folder only the user can write to, a symbolic link of the part's name
// stays a link, and the file it leads to (through further links, relative
// or absolute, or missing) takes the part,
// replaced whole next to it with its mode kept. A link that leads to a
// folder or a read-only file fails the part and changes nothing.
TEST_F(PartFiles, SymbolicLinkIsWrittenThrough) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name -> link text
        bool existing;                                          // elsewhere/real.pdf exists
        mode_t mode;
        bool writes;
    };
    const std::string absolute = (scratch.path / "elsewhere" / "real.pdf").string();
    const Case cases[] = {
        {"relative", {{"out/doc-page-1.pdf", "../elsewhere/real.pdf"}}, true, 0600, true},
        {"absolute", {{"out/doc-page-1.pdf", absolute}}, true, 0644, true},
        {"chain",
         {{"out/doc-page-1.pdf", "hop.pdf"}, {"out/hop.pdf", "../elsewhere/real.pdf"}},
         true,
         0640,
         true},
        {"dangling", {{"out/doc-page-1.pdf", "../elsewhere/real.pdf"}}, false, 0, true},
        {"to a folder", {{"out/doc-page-1.pdf", "../elsewhere"}}, false, 0, false},
        {"to a read-only file",
         {{"out/doc-page-1.pdf", "../elsewhere/real.pdf"}},
         true,
         0444,
         false},
        {"loop", {{"out/doc-page-1.pdf", "doc-page-1.pdf"}}, false, 0, false},
    };
    auto from = source();
    auto real = scratch.path / "elsewhere" / "real.pdf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out());
        fs::remove_all(real.parent_path());
        fs::create_directories(out());
        fs::create_directories(real.parent_path());
        for (auto& [name, text] : c.links)
            fs::create_symlink(text, scratch.path / name);
        if (c.existing) {
            write_bytes(real, "old");
            fs::permissions(real, static_cast<fs::perms>(c.mode));
        }
        auto links = names_in(out());

        auto result = write(from, out());
        EXPECT_EQ(std::holds_alternative<WrittenPart>(result), c.writes);
        for (auto& [name, text] : c.links) {
            ASSERT_TRUE(fs::is_symlink(scratch.path / name)) << name;
            EXPECT_EQ(fs::read_symlink(scratch.path / name), text);
        }
        EXPECT_EQ(names_in(out()), links);
        if (c.writes) {
            EXPECT_EQ(read_bytes(out() / "doc-page-1.pdf").substr(0, 5), "%PDF-");
            struct stat st {};
            ASSERT_EQ(::lstat(real.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            if (c.existing) {
                EXPECT_EQ(st.st_mode & 07777, c.mode);
            }
        } else if (c.existing) {
            EXPECT_EQ(read_bytes(real), "old");
        }
        EXPECT_EQ(names_in(real.parent_path()).size(), c.writes || c.existing ? 1u : 0u);
    }
}

// Links planted at a part's name in a folder others may write to, by
// another user than the one splitting (run as its own uid where the test
// runs as root): the part follows only a link the user or the folder's
// owner made, and only to a file that exists, as the kernel's
// protected_symlinks rule does; any other link fails the part and stays as
// it is. Nothing is created or changed anywhere but at the name the part
// goes to.
TEST_F(PartFiles, LinkPlantedInASharedFolderIsNotFollowed) {
    enum class Who { User, Stranger, FolderOwner };
    enum class Folder { Sticky, GroupWritable, Private };
    struct Plant {
        const char* name; // in the folder
        const char* text; // "@" stands for the scratch folder
        Who owner;
    };
    struct Case {
        const char* name;
        Folder folder;
        std::vector<Plant> plants;
        const char* written; // where the part lands, under the scratch folder
    };
    const char* part = "doc-page-1.pdf";
    const Case cases[] = {
        {"stranger's link to the user's file",
         Folder::Sticky,
         {{part, "@/home/secret.pdf", Who::Stranger}},
         nullptr},
        {"stranger's link to the user's file, group folder",
         Folder::GroupWritable,
         {{part, "@/home/secret.pdf", Who::Stranger}},
         nullptr},
        {"stranger's dangling link",
         Folder::Sticky,
         {{part, "@/home/new.pdf", Who::Stranger}},
         nullptr},
        {"stranger's dangling relative link",
         Folder::Sticky,
         {{part, "../home/new.pdf", Who::Stranger}},
         nullptr},
        {"stranger's link behind the user's",
         Folder::Sticky,
         {{part, "hop.pdf", Who::User}, {"hop.pdf", "@/home/secret.pdf", Who::Stranger}},
         nullptr},
        {"stranger's link to a folder on the way",
         Folder::GroupWritable,
         {{part, "away/secret.pdf", Who::User}, {"away", "../home", Who::Stranger}},
         nullptr},
        {"user's dangling link", Folder::Sticky, {{part, "@/home/new.pdf", Who::User}}, nullptr},
        {"user's link",
         Folder::Sticky,
         {{part, "@/home/secret.pdf", Who::User}},
         "home/secret.pdf"},
        {"folder owner's link",
         Folder::Sticky,
         {{part, "@/home/secret.pdf", Who::FolderOwner}},
         "home/secret.pdf"},
        {"user's file", Folder::Sticky, {}, "shared/doc-page-1.pdf"},
        {"user's link, private folder",
         Folder::Private,
         {{part, "@/home/secret.pdf", Who::User}},
         "home/secret.pdf"},
        {"user's dangling link, private folder",
         Folder::Private,
         {{part, "../home/new.pdf", Who::User}},
         "home/new.pdf"},
    };
    // As root, the part is written by a user of its own (uid 4321), the
    // folder shared like /tmp is root's, and the stranger is nobody.
    // Otherwise only the cases whose links are the user's own can be set up.
    const bool root = ::geteuid() == 0;
    const uid_t user = root ? 4321 : ::geteuid();
    const gid_t group = root ? 4321 : ::getegid();
    const gid_t shared_group = root ? 4322 : ::getegid();
    const uid_t folder_owner = root ? 0 : user;
    auto uid_of = [&](Who who) -> uid_t {
        return who == Who::User ? user : who == Who::Stranger ? 65534 : folder_owner;
    };
    auto from = source();
    fs::permissions(scratch.path, static_cast<fs::perms>(0755));
    auto home = scratch.path / "home";
    auto shared = scratch.path / "shared";

    // Everything under the scratch folder but the source: each entry's kind,
    // mode, owner, inode and bytes or link text.
    auto snapshot = [&] {
        std::map<std::string, std::string> entries;
        for (auto& entry : fs::recursive_directory_iterator(scratch.path)) {
            struct stat st {};
            EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
            std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                               std::to_string(st.st_ino) + " ";
            if (S_ISLNK(st.st_mode))
                what += fs::read_symlink(entry.path()).string();
            else if (S_ISREG(st.st_mode))
                what += read_bytes(entry.path());
            entries[entry.path().lexically_relative(scratch.path).string()] = what;
        }
        entries.erase("doc.pdf");
        return entries;
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && std::any_of(c.plants.begin(), c.plants.end(),
                                 [](const Plant& plant) { return plant.owner != Who::User; }))
            continue;
        fs::remove_all(home);
        fs::remove_all(shared);
        fs::remove_all(out());
        fs::create_directory(home);
        write_bytes(home / "secret.pdf", "the user's own bytes");
        ASSERT_EQ(::chmod((home / "secret.pdf").c_str(), 0640), 0);
        ASSERT_EQ(::chmod(home.c_str(), 0700), 0);
        fs::create_directory(shared);
        mode_t mode = c.folder == Folder::Sticky          ? 01777
                      : c.folder == Folder::GroupWritable ? 0775
                                                          : 0755;
        uid_t owner = c.folder == Folder::Private ? user : folder_owner;
        ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(home.c_str(), user, group), 0);
            ASSERT_EQ(::chown((home / "secret.pdf").c_str(), user, group), 0);
            ASSERT_EQ(::chown(shared.c_str(), owner, shared_group), 0);
        }
        if (c.plants.empty()) {
            write_bytes(shared / part, "the user's earlier part");
            if (root) {
                ASSERT_EQ(::chown((shared / part).c_str(), user, group), 0);
            }
        }
        for (auto& plant : c.plants) {
            std::string text = plant.text;
            if (text[0] == '@')
                text = scratch.path.string() + text.substr(1);
            fs::create_symlink(text, shared / plant.name);
            if (root) {
                ASSERT_EQ(::lchown((shared / plant.name).c_str(), uid_of(plant.owner), group), 0);
            }
        }
        auto before = snapshot();
        struct stat replaced {};
        bool replacing = c.written && ::stat((scratch.path / c.written).c_str(), &replaced) == 0;

        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root &&
                (::setgroups(1, &shared_group) != 0 || ::setresgid(group, group, group) != 0 ||
                 ::setresuid(user, user, user) != 0))
                ::_exit(3);
            vellix::SourceCache cache;
            auto result =
                vellix::write_group(cache, from.string(), shared.string(), OutputGroup{0, 0});
            auto* error = std::get_if<PartError>(&result);
            ::_exit(!error ? 0 : error->kind == PartErrorKind::TargetUnwritable ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.written ? 0 : 1);

        auto after = snapshot();
        if (c.written) {
            struct stat st {};
            auto written = scratch.path / c.written;
            ASSERT_EQ(::lstat(written.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, user);
            EXPECT_EQ(read_bytes(written).substr(0, 5), "%PDF-");
            if (replacing) {
                EXPECT_EQ(st.st_mode, replaced.st_mode);
            }
            before.erase(c.written);
            after.erase(c.written);
        }
        EXPECT_EQ(after, before) << "nothing else created or changed";
    }
}

} // namespace
