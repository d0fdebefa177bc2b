// How many CPUs the process may use. A machine's CPU count overstates it
// under `taskset`, in a container with an affinity mask or under a cgroup
// CPU quota; a scoring thread beyond what the process may run only waits for
// a CPU and costs the others their time.
#include <errno.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"

namespace qlt {

namespace {

// The whole of a small file, or nothing when it cannot be read.
std::optional<std::string> readWhole(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  static_cast<void>(std::fclose(file));  // read only: nothing is lost if it fails
  if (failed) return std::nullopt;
  return text;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// A decimal number that is the whole of `text` (blanks around it aside).
std::optional<int64_t> wholeNumber(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\n");
  if (first == std::string::npos) return std::nullopt;
  const size_t last = text.find_last_not_of(" \t\n");
  const std::string digits = text.substr(first, last - first + 1);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || end == digits.c_str() || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(value);
}

// The CPUs that `quota` microseconds of every `period` allow, rounded up; 0
// for no limit (a quota of -1, or values that make no sense).
int cpusOfQuota(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return 0;
  const int64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<int64_t>(cpus, std::numeric_limits<int>::max()));
}

// cpu.max of cgroup version 2: "max PERIOD" or "QUOTA PERIOD".
int quotaV2(const std::string& dir) {
  const std::optional<std::string> text = readWhole(dir + "/cpu.max");
  if (!text) return 0;
  const size_t blank = text->find(' ');
  if (blank == std::string::npos) return 0;
  return cpusOfQuota(wholeNumber(text->substr(0, blank)), wholeNumber(text->substr(blank + 1)));
}

int quotaV1(const std::string& dir) {
  const std::optional<std::string> quota = readWhole(dir + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = readWhole(dir + "/cpu.cfs_period_us");
  if (!quota || !period) return 0;
  return cpusOfQuota(wholeNumber(*quota), wholeNumber(*period));
}

// A path field of mountinfo, whose blanks, tabs, line ends and backslashes
// stand as octal escapes (\040).
std::string unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

struct CgroupMount {
  bool version2 = false;
  std::string root;        // the cgroup that is the mount's top folder
  std::string mountPoint;  // where it is mounted
};

// The cgroup mounts that can hold a CPU quota: every cgroup2 mount, and the
// version 1 mounts of the cpu controller.
std::vector<CgroupMount> quotaMounts(const std::string& mountinfo) {
  std::vector<CgroupMount> mounts;
  for (const std::string& line : splitAt(mountinfo, '\n')) {
    const std::vector<std::string> fields = splitAt(line, ' ');
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 4) continue;
    const std::string& type = *(dash + 1);
    CgroupMount mount;
    if (type == "cgroup2") {
      mount.version2 = true;
    } else if (type == "cgroup") {
      const std::vector<std::string> options = splitAt(*(dash + 3), ',');
      if (std::find(options.begin(), options.end(), "cpu") == options.end()) continue;
    } else {
      continue;
    }
    mount.root = unescaped(fields[3]);
    mount.mountPoint = unescaped(fields[4]);
    mounts.push_back(mount);
  }
  return mounts;
}

// The folder of `cgroup` under `mount`: its path below the mount's root.
// A cgroup outside the mount's root (another namespace's view) is taken
// for the mount's top folder, the nearest that can be seen.
std::string cgroupFolder(const CgroupMount& mount, const std::string& cgroup) {
  if (mount.root == "/") return mount.mountPoint + (cgroup == "/" ? "" : cgroup);
  if (cgroup == mount.root) return mount.mountPoint;
  if (cgroup.compare(0, mount.root.size() + 1, mount.root + "/") == 0)
    return mount.mountPoint + cgroup.substr(mount.root.size());
  return mount.mountPoint;
}

// The tightest quota of `folder` and the folders above it up to `top`, the
// mount point; a quota limits every cgroup below it.
int tightestUpTo(bool version2, std::string folder, const std::string& top) {
  int tightest = 0;
  for (;;) {
    const int cpus = version2 ? quotaV2(folder) : quotaV1(folder);
    if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    const size_t slash = folder.rfind('/');
    if (folder.size() <= top.size() || slash == std::string::npos || slash < top.size())
      return tightest;
    folder.resize(slash);
  }
}

int affinityCpus() {
  // A mask as large as the kernel's: sched_getaffinity refuses a smaller one.
  for (size_t cpus = 1024; cpus <= (size_t{1} << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int result = sched_getaffinity(0, bytes, set);
    const int error = errno;
    const int count = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) return count;
    if (error != EINVAL) break;
  }
  return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

int cgroupCpuQuota(const std::string& root) {
  const std::optional<std::string> membership = readWhole(root + "/proc/self/cgroup");
  const std::optional<std::string> mountinfo = readWhole(root + "/proc/self/mountinfo");
  if (!membership || !mountinfo) return 0;
  const std::vector<CgroupMount> mounts = quotaMounts(*mountinfo);
  int tightest = 0;
  // HIERARCHY:CONTROLLERS:PATH, where version 2 has hierarchy 0 and no
  // controllers, and the cpu controller of version 1 is named in the list.
  for (const std::string& line : splitAt(*membership, '\n')) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string cgroup = line.substr(second + 1);
    if (cgroup.empty() || cgroup[0] != '/') continue;
    const std::vector<std::string> names = splitAt(controllers, ',');
    const bool version2 = line.compare(0, first, "0") == 0 && controllers.empty();
    const bool cpuController = std::find(names.begin(), names.end(), "cpu") != names.end();
    if (!version2 && !cpuController) continue;
    for (const CgroupMount& mount : mounts) {
      if (mount.version2 != version2) continue;
      const int cpus =
          tightestUpTo(version2, root + cgroupFolder(mount, cgroup), root + mount.mountPoint);
      if (cpus > 0 && (tightest == 0 || cpus < tightest)) tightest = cpus;
    }
  }
  return tightest;
}

int usableCpus() {
  int cpus = affinityCpus();
  const int quota = cgroupCpuQuota();
  if (quota > 0 && quota < cpus) cpus = quota;
  return cpus < 1 ? 1 : cpus;
}

}  // namespace qlt
