// Tests of w_shmem_t: creation, attachment by identifier, removal and the
// permission changes the disk helper manager relies on.
#include "w_shmem.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "w_error.h"

namespace {

// True while the system still knows the segment (attached somewhere).
bool segment_exists(int id) {
  struct shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) == 0;
}

// Kilobytes of the mapping that starts at base which this process has
// mapped (its resident set there), from /proc/self/smaps; -1 when absent.
long mapped_kb(const char* base) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool in = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    // A mapping's first line starts with its address range; the lines of
    // its figures start with a name and a colon.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2) {
      in = lo == reinterpret_cast<unsigned long>(base);
      continue;
    }
    long kb = 0;
    if (in && std::sscanf(line.c_str(), "Rss: %ld kB", &kb) == 1) return kb;
  }
  return -1;
}

TEST(Shmem, CreateAndAttachMapEveryPageBeforeFirstTouch) {
  // A kernel without the call leaves the pages to their first touch.
#ifdef MADV_POPULATE_WRITE
  void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool supported = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
  munmap(probe, 4096);
  if (!supported) GTEST_SKIP() << "no MADV_POPULATE_WRITE on this kernel";
#else
  GTEST_SKIP() << "no MADV_POPULATE_WRITE on this system";
#endif
  // 4 MB never touched by the test: a page maps only through the call.
  constexpr uint32_t size = 4u << 20;
  w_shmem_t owner;
  ASSERT_FALSE(owner.create(size, 0600).is_error());
  EXPECT_EQ(mapped_kb(owner.base()), long{size / 1024});
  w_shmem_t other;
  ASSERT_FALSE(other.attach(owner.id()).is_error());
  EXPECT_EQ(mapped_kb(other.base()), long{size / 1024});
  EXPECT_FALSE(other.detach().is_error());
  EXPECT_FALSE(owner.destroy().is_error());
}

TEST(Shmem, FreshObjectIsUnattachedAndDestroyIsHarmless) {
  w_shmem_t m;
  EXPECT_EQ(m.base(), nullptr);
  EXPECT_EQ(m.id(), 0);
  EXPECT_EQ(m.size(), 0u);
  EXPECT_FALSE(m.destroy().is_error());
  EXPECT_EQ(m.base(), nullptr);
  EXPECT_EQ(m.id(), 0);
}

TEST(Shmem, CreateGivesPrivateWritableSegmentOfTheSize) {
  w_shmem_t m;
  ASSERT_FALSE(m.create(10000, 0600).is_error());
  ASSERT_NE(m.base(), nullptr);
  EXPECT_EQ(m.size(), 10000u);
  memset(m.base(), 0x5a, 10000);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(m.id(), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600);
  EXPECT_EQ(ds.shm_segsz, 10000u);
  int id = m.id();
  EXPECT_FALSE(m.destroy().is_error());
  EXPECT_EQ(m.base(), nullptr);
  EXPECT_FALSE(segment_exists(id));
}

TEST(Shmem, SecondCreateRemovesTheFirstSegment) {
  w_shmem_t m;
  ASSERT_FALSE(m.create(4096, 0600).is_error());
  int first = m.id();
  ASSERT_FALSE(m.create(8192, 0600).is_error());
  EXPECT_NE(m.id(), first);
  EXPECT_FALSE(segment_exists(first));
  EXPECT_TRUE(segment_exists(m.id()));
  EXPECT_EQ(m.size(), 8192u);
  EXPECT_FALSE(m.destroy().is_error());
}

TEST(Shmem, AttachSharesContentsAndLearnsSize) {
  w_shmem_t owner;
  ASSERT_FALSE(owner.create(12345, 0600).is_error());
  strcpy(owner.base(), "shared bytes");

  w_shmem_t other;
  ASSERT_FALSE(other.attach(owner.id()).is_error());
  EXPECT_EQ(other.size(), 12345u);
  EXPECT_NE(other.base(), owner.base());
  EXPECT_STREQ(other.base(), "shared bytes");
  other.base()[0] = 'S';
  EXPECT_EQ(owner.base()[0], 'S');
  EXPECT_FALSE(other.detach().is_error());
  EXPECT_FALSE(owner.destroy().is_error());
}

// Another process attaches by identifier after the creator has marked the
// segment for removal, and the segment goes away with its last user.
TEST(Shmem, SegmentReachableFromChildAndGoneAfterLastDetach) {
  w_shmem_t owner;
  ASSERT_FALSE(owner.create(4096, 0600).is_error());
  int id = owner.id();
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    w_shmem_t child;
    if (child.attach(id).is_error()) _exit(2);
    strcpy(child.base(), "from child");
    _exit(child.detach().is_error() ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(owner.base(), "from child");
  EXPECT_FALSE(owner.destroy().is_error());
  EXPECT_FALSE(segment_exists(id));
}

TEST(Shmem, CreatorExitWithoutDestroyLeavesNoSegment) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    w_shmem_t m;
    int id = m.create(4096, 0600).is_error() ? -1 : m.id();
    (void)!write(fds[1], &id, sizeof id);
    _exit(0);
  }
  int id = -1;
  ASSERT_EQ(read(fds[0], &id, sizeof id), static_cast<ssize_t>(sizeof id));
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  close(fds[0]);
  close(fds[1]);
  ASSERT_NE(id, -1);
  EXPECT_FALSE(segment_exists(id));
}

TEST(Shmem, AttachOfUnknownIdFailsWithOsError) {
  w_shmem_t m;
  // Make an identifier that certainly does not exist: create and remove.
  w_shmem_t gone;
  ASSERT_FALSE(gone.create(4096, 0600).is_error());
  int id = gone.id();
  ASSERT_FALSE(gone.destroy().is_error());
  w_rc_t rc = m.attach(id);
  ASSERT_TRUE(rc.is_error());
  EXPECT_EQ(rc.err_num(), fcOS);
  EXPECT_NE(rc.sys_err_num(), 0);
  EXPECT_EQ(m.base(), nullptr);
}

TEST(Shmem, SetWithZeroOwnerAndGroupChangesOnlyPermissions) {
  w_shmem_t m;
  ASSERT_FALSE(m.create(4096, 0600).is_error());
  struct shmid_ds before, after;
  ASSERT_EQ(shmctl(m.id(), IPC_STAT, &before), 0);
  ASSERT_FALSE(m.set(0, 0, 0640).is_error());
  ASSERT_EQ(shmctl(m.id(), IPC_STAT, &after), 0);
  EXPECT_EQ(after.shm_perm.mode & 0777, 0640);
  EXPECT_EQ(after.shm_perm.uid, before.shm_perm.uid);
  EXPECT_EQ(after.shm_perm.gid, before.shm_perm.gid);
  EXPECT_EQ(m.size(), 4096u);
  EXPECT_FALSE(m.destroy().is_error());
}

TEST(Shmem, DetachKeepsBaseAndSegment) {
  w_shmem_t m;
  ASSERT_FALSE(m.create(4096, 0600).is_error());
  char* base = m.base();
  w_shmem_t keeper;  // a second user keeps the marked segment alive
  ASSERT_FALSE(keeper.attach(m.id()).is_error());
  ASSERT_FALSE(m.detach().is_error());
  EXPECT_EQ(m.base(), base);
  EXPECT_TRUE(segment_exists(m.id()));
  EXPECT_FALSE(keeper.detach().is_error());
}

}  // namespace
