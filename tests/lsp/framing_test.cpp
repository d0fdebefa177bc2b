/*
 * Feeds framed byte streams to MessageReader and checks the status and body that each next() call
 * gives. The table test sends every row through readAll, which drains a fresh reader into a list
 * of Read records, and compares that list with the expected one. The other two tests go round the
 * table: one generates a body too big to keep in memory, the other runs frames through a real
 * pipe, from FdSink to FdSource.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "lsp_test_support.h"

namespace qlt::lsp {
namespace {

struct Read {
  ReadStatus status;
  std::string body;
};

struct FramingCase {
  const char* name;
  std::string bytes;
  std::vector<Read> reads;  // what next() gives, in order, up to and with the last
};

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Collects every read, the final one included, so a row also pins down where the stream ends.
// BadHeader and TooLarge do not stop the loop, because the reader can go on to a later message
// after them. One body string serves all calls: the "" expected at End after "[1]" shows that
// next() must empty it.
std::vector<Read> readAll(const std::string& bytes, size_t chunk, ReaderLimits limits) {
  MemorySource source(bytes, chunk);
  MessageReader reader(source, limits);
  std::vector<Read> reads;
  std::string body;
  std::string error;
  for (;;) {
    const ReadStatus status = reader.next(body, error);
    if (status != ReadStatus::Message && status != ReadStatus::End) {
      EXPECT_FALSE(error.empty());
    }
    reads.push_back({status, body});
    if (status == ReadStatus::Unframed || status == ReadStatus::End ||
        status == ReadStatus::Truncated || status == ReadStatus::ReadError) {
      return reads;
    }
  }
}

// Every case read whole, a byte at a time and in pieces of 7, so that no
// boundary of a read can split a header or a body wrongly.
TEST(Framing, MessagesAndFaultsOfTheStream) {
  // Small enough for short rows to cross: twelve "X-Other: y" lines of 12 bytes make 144, over 128
  // although each line is short, so the header limit has to hold for the block as a whole.
  const ReaderLimits limits{.maxMessageBytes = 64, .maxHeaderBytes = 128};
  // One byte over maxMessageBytes.
  const std::string big(65, 'x');
  const FramingCase cases[] = {
      {"two messages",
       "Content-Length: 2\r\n\r\n{}Content-Length: 3\r\n\r\n[1]",
       {{ReadStatus::Message, "{}"}, {ReadStatus::Message, "[1]"}, {ReadStatus::End, ""}}},
      {"names in any case, blanks around the value, bare line feeds",
       "content-LENGTH:   2 \n\n{}",
       {{ReadStatus::Message, "{}"}, {ReadStatus::End, ""}}},
      {"a UTF-8 Content-Type, in the old spelling too, and a field of no meaning",
       "Content-Type: application/vscode-jsonrpc; charset=utf8\r\nX-Other: 1\r\n"
       "Content-Length: 2\r\n\r\n{}"
       "Content-Type: application/json; charset=\"UTF-8\"\r\nContent-Length: 1\r\n\r\n1",
       {{ReadStatus::Message, "{}"}, {ReadStatus::Message, "1"}, {ReadStatus::End, ""}}},
      {"an empty body",
       "Content-Length: 0\r\n\r\n",
       {{ReadStatus::Message, ""}, {ReadStatus::End, ""}}},
      {"another charset: the body is read past, the stream goes on",
       "Content-Type: text/plain; charset=latin1\r\nContent-Length: 2\r\n\r\n{}"
       "Content-Length: 2\r\n\r\n[]",
       {{ReadStatus::BadHeader, ""}, {ReadStatus::Message, "[]"}, {ReadStatus::End, ""}}},
      {"a header line without a colon",
       "Garbage\r\nContent-Length: 2\r\n\r\n{}",
       {{ReadStatus::BadHeader, ""}, {ReadStatus::End, ""}}},
      {"over the limit: read past, its beginning kept",
       "Content-Length: 65\r\n\r\n" + big + "Content-Length: 2\r\n\r\n{}",
       {{ReadStatus::TooLarge, big}, {ReadStatus::Message, "{}"}, {ReadStatus::End, ""}}},
      {"no Content-Length", "Content-Type: x\r\n\r\n{}", {{ReadStatus::Unframed, ""}}},
      {"an empty header block", "\r\n{}", {{ReadStatus::Unframed, ""}}},
      {"a length that is no number", "Content-Length: 12a\r\n\r\n{}", {{ReadStatus::Unframed, ""}}},
      {"a negative length", "Content-Length: -2\r\n\r\n{}", {{ReadStatus::Unframed, ""}}},
      {"a length beyond any size",
       "Content-Length: 99999999999999999999\r\n\r\n",
       {{ReadStatus::Unframed, ""}}},
      {"two different lengths",
       "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       {{ReadStatus::Unframed, ""}}},
      {"an endless header line",
       "Content-Length: 2" + std::string(200, ' '),
       {{ReadStatus::Unframed, ""}}},
      {"too many header lines",
       repeated("X-Other: y\r\n", 12) + "Content-Length: 2\r\n\r\n{}",
       {{ReadStatus::Unframed, ""}}},
      {"the input ends inside the header", "Content-Length: 2\r\n", {{ReadStatus::Truncated, ""}}},
      {"the input ends inside the body",
       "Content-Length: 5\r\n\r\n{}",
       {{ReadStatus::Truncated, "{}"}}},
      {"nothing at all", "", {{ReadStatus::End, ""}}},
  };
  for (const FramingCase& row : cases) {
    // SIZE_MAX leaves the input in one piece. The header "Content-Length: 2" with its two line
    // ends is 21 bytes, so pieces of 7 also put a cut exactly between header and body.
    for (const size_t chunk : {SIZE_MAX, size_t{1}, size_t{7}}) {
      const std::vector<Read> reads = readAll(row.bytes, chunk, limits);
      // Must stop the test on a mismatch, since the loop below indexes row.reads by the size of
      // reads.
      ASSERT_EQ(reads.size(), row.reads.size()) << row.name << ", chunk " << chunk;
      for (size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].status, row.reads[i].status) << row.name << ", read " << i;
        // The part of a body that came before the input ended is not compared.
        if (reads[i].status != ReadStatus::Truncated) {
          EXPECT_EQ(reads[i].body, row.reads[i].body) << row.name << ", read " << i;
        }
      }
    }
  }
}

// 100 MB of one message: the reader must pass it by without holding it, and
// find the message after it.
TEST(Framing, AHundredMegabyteMessageIsReadPastWithoutBeingHeld) {
  constexpr size_t kSize = size_t{100} << 20;
  const std::string head = "Content-Length: " + std::to_string(kSize) + "\r\n\r\n";
  test::GeneratedSource source(head, kSize, "Content-Length: 2\r\n\r\n{}");
  MessageReader reader(source);
  std::string body;
  std::string error;
  ASSERT_EQ(reader.next(body, error), ReadStatus::TooLarge);
  EXPECT_EQ(body, std::string(MessageReader::kKeptPrefix, 'x'));
  // Capacity betrays a reader that gathered the whole body and then cut it down, which the size
  // alone would not show.
  EXPECT_LE(body.capacity(), 2 * MessageReader::kKeptPrefix);
  EXPECT_NE(error.find(std::to_string(kSize)), std::string::npos) << error;
  // Succeeds only if exactly kSize bytes were passed by; one more or less would spoil the next
  // header.
  ASSERT_EQ(reader.next(body, error), ReadStatus::Message);
  EXPECT_EQ(body, "{}");
  EXPECT_EQ(reader.next(body, error), ReadStatus::End);
}

TEST(Framing, FileDescriptorsCarryFramedMessages) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FdSink sink(fds[1]);
  // Both frames are written before anything reads, on one thread, so they must fit the pipe's
  // buffer or write would block.
  ASSERT_TRUE(sink.write(frame("{\"a\":1}")));
  ASSERT_TRUE(sink.write(frame("[]")));
  // The reader meets the end of input only once the write end is closed; left open, the last
  // next() would wait forever.
  close(fds[1]);
  FdSource source(fds[0]);
  MessageReader reader(source);
  std::string body;
  std::string error;
  ASSERT_EQ(reader.next(body, error), ReadStatus::Message);
  EXPECT_EQ(body, "{\"a\":1}");
  ASSERT_EQ(reader.next(body, error), ReadStatus::Message);
  EXPECT_EQ(body, "[]");
  EXPECT_EQ(reader.next(body, error), ReadStatus::End);
  close(fds[0]);

  // A source that fails, and a sink whose reader is gone.
  FdSource closed(-1);
  // Reading descriptor -1 fails, and that must not pass for an orderly End.
  EXPECT_EQ(MessageReader(closed).next(body, error), ReadStatus::ReadError);
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  // By default, writing to a pipe without a reader kills the process with SIGPIPE; ignored, the
  // signal gives way to a failed write that the sink can report. The setting stays for the rest of
  // the process.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(FdSink(fds[1]).write(frame("{}")));
  close(fds[1]);
}

}  // namespace
}  // namespace qlt::lsp
