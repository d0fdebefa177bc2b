// qlt --lsp in a real editor: a headless neovim starts the server as its
// language client, opens a chapter, waits for the diagnostics, checks that
// each stands on its word and points at the earlier one, then makes an edit
// and waits for the diagnostics to move with the words. Neovim 0.7 counts
// positions in UTF-16 only, which this test therefore takes; the UTF-8
// positions are the scripted client's (lsp_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/process.h"
#include "support/test_support.h"

namespace qlt::test {
namespace {

std::string neovimProgram() {
  for (const char* path : {"/usr/bin/nvim", "/usr/local/bin/nvim", "/bin/nvim"})
    if (fileExists(path)) return path;
  return "";
}

// A Lua long string: the text as it is, whatever quotes it holds.
std::string luaString(const std::string& text) {
  return "[==[" + text + "]==]";
}

// The server's command line in the editor: under QLT_TEST_WRAPPER, as the
// other tests start qlt, with the wrapper's words in front.
std::string serverCommand() {
  std::vector<std::string> words;
  if (const char* wrapper = std::getenv("QLT_TEST_WRAPPER")) {
    const std::string all = wrapper;
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find(' ', at);
      if (end == std::string::npos) end = all.size();
      if (end > at) words.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  words.push_back(QLT_BINARY);
  words.push_back("--lsp");
  std::string table = "{";
  for (const std::string& word : words) table += luaString(word) + ", ";
  return table + "}";
}

// What the editor does, each step waiting for the editor's own events
// (vim.wait with a condition; the bound only turns a hang into a failure).
// It writes "ok" and what it saw to the result file, or "FAIL: why".
const char* const kScript = R"lua(
local lines = {}
local function finish(ok, why)
  local f = io.open(RESULT, 'w')
  f:write((ok and 'ok' or ('FAIL: ' .. tostring(why))) .. '\n' .. table.concat(lines, '\n') .. '\n')
  f:close()
  vim.cmd(ok and 'qall!' or 'cquit!')
end

local function line_at(buf, n)
  return vim.api.nvim_buf_get_lines(buf, n, n + 1, true)[1]
end

-- Every diagnostic of the buffer in the order of the text, each checked:
-- the later word under its range, the earlier one under its related range
-- (given in UTF-16 units), the kind in its code.
local function seen(buf)
  local diagnostics = vim.diagnostic.get(buf)
  table.sort(diagnostics, function(a, b)
    return a.lnum < b.lnum or (a.lnum == b.lnum and a.col < b.col)
  end)
  local found = {}
  for _, d in ipairs(diagnostics) do
    local earlier, later = d.message:match('^(.-) ~ (.-): badness %d+, sim %d+, dist %d+$')
    assert(later, 'a message of another form: ' .. d.message)
    assert(d.lnum == d.end_lnum, 'a range over two lines: ' .. d.message)
    local shown = line_at(buf, d.lnum):sub(d.col + 1, d.end_col)
    assert(shown == later, 'at ' .. d.lnum .. ':' .. d.col .. ' stands "' .. shown ..
           '", not "' .. later .. '"')
    assert(d.source == 'qlt' and d.severity == vim.diagnostic.severity.INFO, d.message)
    local code = d.user_data.lsp.code
    assert(code == 'same-word' or code == 'same-stem' or code == 'similar-word', code)
    local related = d.user_data.lsp.relatedInformation[1].location.range
    local text = line_at(buf, related.start.line)
    local from = vim.str_byteindex(text, related.start.character, true)
    local to = vim.str_byteindex(text, related['end'].character, true)
    assert(text:sub(from + 1, to) == earlier, 'the earlier word is "' .. text:sub(from + 1, to) ..
           '", not "' .. earlier .. '"')
    table.insert(found, {lnum = d.lnum, col = d.col, word = later, code = code})
  end
  return found
end

local ok, why = pcall(function()
  vim.cmd('edit ' .. vim.fn.fnameescape(CHAPTER))
  local buf = vim.api.nvim_get_current_buf()
  local client = vim.lsp.start_client({cmd = SERVER, name = 'qlt',
                                       root_dir = vim.fn.fnamemodify(CHAPTER, ':h')})
  assert(client, 'the server did not start')
  assert(vim.lsp.buf_attach_client(buf, client), 'the buffer was not attached')
  assert(vim.wait(WAIT_MS, function() return #vim.diagnostic.get(buf) > 0 end, 10),
         'no diagnostics came')
  local before = seen(buf)
  for _, f in ipairs(before) do
    table.insert(lines, string.format('%d:%d %s %s', f.lnum, f.col, f.word, f.code))
  end

  -- An empty line above the text: every word goes one line down, and with
  -- it every diagnostic, for the findings stay what they were.
  vim.api.nvim_buf_set_lines(buf, 0, 0, false, {''})
  local moved = function()
    local now = vim.diagnostic.get(buf)
    if #now ~= #before then return false end
    local first = now[1].lnum
    for _, d in ipairs(now) do first = math.min(first, d.lnum) end
    return first == before[1].lnum + 1
  end
  assert(vim.wait(WAIT_MS, moved, 10), 'the diagnostics did not move')
  local after = seen(buf)
  for i, f in ipairs(after) do
    local was = before[i]
    assert(f.lnum == was.lnum + 1 and f.col == was.col and f.word == was.word,
           string.format('%s at %d:%d was %s at %d:%d', f.word, f.lnum, f.col, was.word,
                         was.lnum, was.col))
  end
  table.insert(lines, 'moved ' .. #after)
  vim.lsp.stop_client(client)
end)
finish(ok, why)
)lua";

TEST(Neovim, ShowsTheDiagnosticsOnTheWordsAndMovesThemWithAnEdit) {
  const std::string nvim = neovimProgram();
  if (nvim.empty()) GTEST_SKIP() << "neovim is not installed (Debian: neovim)";
  const std::string chapter =
      readFile(std::string(QLT_SOURCE_DIR) + "/tests/e2e/fixtures/lsp/chapter.txt");
  ASSERT_FALSE(chapter.empty());
  TempDir dir;
  writeFile(dir.file("chapter.txt"), chapter);
  // The editor's own wait, far beyond what any event here takes: a server
  // that never answers fails the test instead of hanging it.
  const int waitMs = std::getenv("QLT_TEST_WRAPPER") != nullptr ? 600000 : 60000;
  writeFile(dir.file("check.lua"), "CHAPTER = " + luaString(dir.file("chapter.txt")) +
                                       "\nRESULT = " + luaString(dir.file("result.txt")) +
                                       "\nSERVER = " + serverCommand() +
                                       "\nWAIT_MS = " + std::to_string(waitMs) + "\n" + kScript);
  test::Run run;
  run.program = nvim;
  run.dir = dir.path();
  run.args = {"--headless", "-n", "-i", "NONE", "-u", "NONE", "-c", "luafile check.lua"};
  // The editor's logs and state go into the test's folder.
  run.environment = {"XDG_CACHE_HOME=" + dir.file("cache"), "XDG_STATE_HOME=" + dir.file("state"),
                     "XDG_DATA_HOME=" + dir.file("data"), "XDG_CONFIG_HOME=" + dir.file("config")};
  run.timeoutMs = 2 * waitMs + 30000;
  const RunResult result = runPiped(run);
  ASSERT_FALSE(result.timedOut);
  const std::string seen = readFile(dir.file("result.txt"));
  EXPECT_EQ(result.status, 0) << seen << result.errors;
  EXPECT_EQ(seen.rfind("ok\n", 0), 0u) << seen;
  // The chapter's findings at the defaults, as --format=gnu gives them.
  const RunResult gnu = runQlt(dir, {"--format=gnu", "chapter.txt"});
  const auto findings = static_cast<size_t>(std::count(gnu.output.begin(), gnu.output.end(), '\n'));
  ASSERT_GT(findings, 0u);
  EXPECT_NE(seen.find("moved " + std::to_string(findings) + "\n"), std::string::npos) << seen;
  EXPECT_FALSE(fileExists(dir.file("quillet.log")));
}

}  // namespace
}  // namespace qlt::test
