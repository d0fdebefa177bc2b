#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "driver.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt {
namespace {

using test::readFile;
using test::Run;
using test::RunResult;
using test::TempDir;
using test::writeFile;

// Writes `path` (relative to `root`) and the folders it needs.
void writeUnder(const std::string& root, const std::string& path, const std::string& bytes) {
  std::string folder = root;
  size_t from = 1;
  for (size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
    folder = root + path.substr(0, slash);
    mkdir(folder.c_str(), 0755);
  }
  writeFile(root + path, bytes);
}

// The mountinfo lines of a system with cgroup v1 and v2 side by side.
const char* const kV1Cpu =
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
const char* const kV1CpuAcctOnly =
    "38 36 0:34 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n";
const char* const kV2 = "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const kOther = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";

struct QuotaCase {
  const char* name;
  std::string mountinfo;
  std::string membership;                    // /proc/self/cgroup
  std::map<std::string, std::string> files;  // path -> contents
  int cpus;
};

class CgroupQuota : public ::testing::TestWithParam<QuotaCase> {};

TEST_P(CgroupQuota, IsTheTightestQuotaRoundedUp) {
  const QuotaCase& c = GetParam();
  TempDir root;
  writeUnder(root.path(), "/proc/self/mountinfo", c.mountinfo);
  writeUnder(root.path(), "/proc/self/cgroup", c.membership);
  for (const auto& [path, bytes] : c.files) writeUnder(root.path(), path, bytes);
  EXPECT_EQ(cgroupCpuQuota(root.path()), c.cpus);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CgroupQuota,
    ::testing::Values(QuotaCase{"V2NoLimit",
                                std::string(kOther) + kV2,
                                "0::/user.slice/run\n",
                                {{"/sys/fs/cgroup/user.slice/run/cpu.max", "max 100000\n"}},
                                0},
                      QuotaCase{"V2HalfACpuIsOne",
                                kV2,
                                "0::/app\n",
                                {{"/sys/fs/cgroup/app/cpu.max", "50000 100000\n"}},
                                1},
                      QuotaCase{"V2OneAndAHalfIsTwo",
                                kV2,
                                "0::/app\n",
                                {{"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}},
                                2},
                      // A quota above the process's own cgroup limits it as well.
                      QuotaCase{"V2AncestorIsTighter",
                                kV2,
                                "0::/a/b/c\n",
                                {{"/sys/fs/cgroup/a/b/c/cpu.max", "800000 100000\n"},
                                 {"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
                                 {"/sys/fs/cgroup/a/cpu.max", "300000 100000\n"},
                                 {"/sys/fs/cgroup/cpu.max", "1000000 100000\n"}},
                                3},
                      // A container's mount shows its own cgroup as the top folder.
                      QuotaCase{"V2MountRootIsTheCgroup",
                                "30 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                                "0::/docker/abc/worker\n",
                                {{"/sys/fs/cgroup/worker/cpu.max", "400000 100000\n"},
                                 {"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
                                2},
                      QuotaCase{"V2CgroupOutsideTheMountRoot",
                                "30 25 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                                "0::/elsewhere\n",
                                {{"/sys/fs/cgroup/cpu.max", "200000 100000\n"}},
                                2},
                      QuotaCase{"V2MountPointWithABlank",
                                "30 25 0:26 / /cg\\040two rw - cgroup2 cgroup2 rw\n",
                                "0::/app\n",
                                {{"/cg two/app/cpu.max", "100000 100000\n"}},
                                1},
                      QuotaCase{"V1Unlimited",
                                kV1Cpu,
                                "4:cpu,cpuacct:/job\n",
                                {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
                                 {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                                0},
                      QuotaCase{"V1Quota",
                                kV1Cpu,
                                "4:cpu,cpuacct:/job\n",
                                {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n"},
                                 {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                                3},
                      // cpuacct alone holds no quota, even with the files in place.
                      QuotaCase{"V1WithoutTheCpuController",
                                kV1CpuAcctOnly,
                                "3:cpuacct:/job\n",
                                {{"/sys/fs/cgroup/cpuacct/job/cpu.cfs_quota_us", "100000\n"},
                                 {"/sys/fs/cgroup/cpuacct/job/cpu.cfs_period_us", "100000\n"}},
                                0},
                      // Both versions mounted: the tighter of them.
                      QuotaCase{"HybridTakesTheTighter",
                                std::string(kV1Cpu) + kV2,
                                "4:cpu,cpuacct:/job\n0::/job\n",
                                {{"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "400000\n"},
                                 {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"},
                                 {"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"}},
                                2},
                      QuotaCase{"GarbageIsNoQuota",
                                kV2,
                                "0::/app\n",
                                {{"/sys/fs/cgroup/app/cpu.max", "lots 100000\n"},
                                 {"/sys/fs/cgroup/cpu.max", "100000 0\n"}},
                                0},
                      QuotaCase{"NoCgroupMounted", kOther, "0::/app\n", {}, 0}),
    [](const ::testing::TestParamInfo<QuotaCase>& row) { return row.param.name; });

TEST(CgroupQuotaFiles, MissingFilesMeanNoQuota) {
  TempDir root;
  EXPECT_EQ(cgroupCpuQuota(root.path()), 0);
}

// The CPUs of this thread's affinity mask, in order.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(static_cast<size_t>(cpu), &set)) cpus.push_back(cpu);
  return cpus;
}

TEST(UsableCpus, FollowTheAffinityMask) {
  const std::vector<int> allowed = allowedCpus();
  ASSERT_FALSE(allowed.empty());
  const int quota = cgroupCpuQuota();
  const int all = quota > 0 && quota < static_cast<int>(allowed.size())
                      ? quota
                      : static_cast<int>(allowed.size());
  EXPECT_EQ(usableCpus(), all);

  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<size_t>(allowed[0]), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int onOne = usableCpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(onOne, 1);
}

// The tasks (threads) of the process whose current directory is `dir`: the
// run under test, the only process started there.
int tasksOfProcessIn(const std::string& dir) {
  char real[PATH_MAX];
  if (realpath(dir.c_str(), real) == nullptr) return -1;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  int tasks = -1;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    char cwd[PATH_MAX];
    const ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (n <= 0) continue;
    cwd[n] = '\0';
    if (std::string(cwd) != real) continue;
    DIR* list = opendir((base + "/task").c_str());
    if (list == nullptr) continue;
    tasks = 0;
    while (dirent* task = readdir(list))
      if (task->d_name[0] != '.') ++tasks;
    closedir(list);
    break;
  }
  closedir(proc);
  return tasks;
}

std::string cpuList(const std::vector<int>& cpus) {
  std::string list;
  for (int cpu : cpus) list += (list.empty() ? "" : ",") + std::to_string(cpu);
  return list;
}

// The threads a run starts, counted from outside while a question holds it:
// the tasks of the process at the first finding's question, less those it
// had at the resume question, before the checking pass began (a sanitizer
// or a wrapper may have threads of its own).
int scoringThreadsUnder(const std::vector<int>& cpus) {
  TempDir dir;
  const std::string text = readFile(std::string(QLT_SOURCE_DIR) + "/sample/ozero.txt");
  writeFile(dir.file("ozero.txt"), text);
  Run seed;
  seed.program = QLT_BINARY;
  seed.dir = dir.path();
  seed.args = {"ozero.txt", "-a", "-rn"};
  const RunResult seeded = test::runPiped(seed);
  if (seeded.status != 0) return -100;

  int atResume = -1;
  int atFinding = -1;
  Run run;
  run.program = "/usr/bin/taskset";
  run.dir = dir.path();
  run.args = {"-c", cpuList(cpus), QLT_BINARY, "ozero.txt"};
  // A question's keys are sent in a step of their own, after the count.
  test::Step resume;
  resume.waitFor = "(N)? ";
  resume.untilAsked = true;
  resume.then = [&] { atResume = tasksOfProcessIn(dir.path()); };
  test::Step anew;
  anew.send = "n";
  test::Step finding;
  finding.waitFor = "(y/n/all) ";
  finding.untilAsked = true;
  finding.then = [&] { atFinding = tasksOfProcessIn(dir.path()); };
  test::Step esc;
  esc.send = "\x1b";
  run.script = {resume, anew, finding, esc};
  const RunResult r = test::runInTerminal(run);
  EXPECT_EQ(r.stepsDone, 4u) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_GT(atResume, 0);
  EXPECT_GT(atFinding, 0);
  return atFinding - atResume;
}

TEST(ScoringThreads, NoneOnOneCpuAndNeverMoreThanTheCpus) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/taskset here";
  const std::vector<int> allowed = allowedCpus();
  ASSERT_FALSE(allowed.empty());
  EXPECT_EQ(scoringThreadsUnder({allowed[0]}), 0);
  const int quota = cgroupCpuQuota();
  if (allowed.size() < 2 || (quota > 0 && quota < 2)) return;
  // Two CPUs: a reader ahead of the loop and a worker (the reader may be
  // done with a text this short), next to the loop's own thread.
  const int onTwo = scoringThreadsUnder({allowed[0], allowed[1]});
  EXPECT_GE(onTwo, 1);
  EXPECT_LE(onTwo, 2);
  // All of them: never more threads started than CPUs (the reader may still
  // be on its way out, so it may be counted).
  const int usable = usableCpus();
  const int onAll = scoringThreadsUnder(allowed);
  EXPECT_GE(onAll, 1);
  EXPECT_LE(onAll, usable);
}

}  // namespace
}  // namespace qlt
