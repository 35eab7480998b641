/*
 * Takes a PNG stream in pieces and writes it again with the image data compressed on several
 * threads. Take walks the chunks: those without pixels pass through byte for byte, while IDAT data
 * is inflated into strips that the shared Pool deflates and WriteOldest puts out in their first
 * order. Parsing, inflating and the sink all stay on the caller's thread; only Deflate runs on the
 * pool. Feed comes first, as often as needed, then Finish, which sends what is still buffered. The
 * first failure is kept, and later calls return false.
 */
#include "command/PngDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace matteforger {

namespace {

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Deflate looks back this far: each strip starts with the one before's last bytes.
constexpr std::size_t window = 32768;
// Output is passed on in pieces of about this size.
constexpr std::size_t flushAt = 1 << 20;

std::uint32_t Big32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void PutBig32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// One thread per core for every save of the process: a batch's slots share them.
class Pool {
public:
    static Pool& Shared()
    {
        static Pool pool;
        return pool;
    }
    unsigned Size() const { return size_; }
    // The future becomes ready when the work has run or thrown. The task sits behind a shared_ptr
    // because std::function must be copyable and packaged_task is not.
    std::future<void> Run(std::function<void()> work)
    {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
        std::future<void> done = task->get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The new work is already counted when the queue is compared with idle_: with one
            // thread idle and two items waiting, another thread starts, up to size_ threads.
            queue_.push_back([task] { (*task)(); });
            // Threads as the work needs them: a small picture's few strips
            // start a few.
            if (idle_ < queue_.size() && threads_.size() < size_) threads_.emplace_back([this] { Loop(); });
        }
        wake_.notify_one();
        return done;
    }
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

private:
    Pool() : size_(std::max(1u, std::thread::hardware_concurrency())) {}
    void Loop()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ++idle_;
                wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                --idle_;
                // An empty queue here means stop_ is set. Work still queued at shutdown is run
                // first, so its futures are fulfilled.
                if (queue_.empty()) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    const unsigned size_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;  // threads waiting for work
    bool stop_ = false;
};

// in, dictionary and last are set before the strip is queued; out, inSize, adler and ok belong to
// the pool thread until done is ready.
struct Strip {
    std::vector<std::uint8_t> in, dictionary, out;
    std::size_t inSize = 0;
    uLong adler = 1;
    bool last = false, ok = false;
    std::future<void> done;
};

// ok is set only at the very end, so each early return leaves it false for WriteOldest to report.
void Deflate(Strip* s, int level)
{
    z_stream z = {};
    // Window bits of -15 ask for raw deflate with no header or check, because the strips are
    // joined into one zlib stream that has only one of each.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    // Matches may reach back into the data before this strip; a reader of the joined stream has
    // those bytes in its window by then.
    if (!s->dictionary.empty() &&
        deflateSetDictionary(&z, s->dictionary.data(), static_cast<uInt>(s->dictionary.size())) != Z_OK) {
        deflateEnd(&z);
        return;
    }
    s->out.resize(deflateBound(&z, s->in.size()) + 64);
    z.next_in = s->in.data();
    z.avail_in = static_cast<uInt>(s->in.size());
    z.next_out = s->out.data();
    z.avail_out = static_cast<uInt>(s->out.size());
    // A strip that is not the last ends on a byte boundary (a sync flush),
    // so the next one's blocks follow it as they come.
    const int flush = s->last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        const int r = deflate(&z, flush);
        // A sync flush is complete only when output room is left over. With avail_out at 0 zlib
        // may still hold bytes, so the buffer is doubled and the same flush asked for again.
        if (s->last ? r == Z_STREAM_END : r == Z_OK && z.avail_in == 0 && z.avail_out > 0) break;
        if (r != Z_OK && r != Z_BUF_ERROR) {
            deflateEnd(&z);
            return;
        }
        const std::size_t used = s->out.size() - z.avail_out;
        s->out.resize(s->out.size() * 2);
        z.next_out = s->out.data() + used;
        z.avail_out = static_cast<uInt>(s->out.size() - used);
    }
    s->out.resize(s->out.size() - z.avail_out);
    s->out.shrink_to_fit();
    deflateEnd(&z);
    // Started from 1 as if the strip stood alone. WriteOldest joins the sums, for which it needs
    // the length after in is emptied.
    s->adler = adler32(1, s->in.data(), static_cast<uInt>(s->in.size()));
    s->inSize = s->in.size();
    s->in = {};
    s->dictionary = {};
    s->ok = true;
}

}  // namespace

struct PngDeflate::State {
    int level;
    Sink sink;
    std::string error;
    bool failed = false;

    // Where the reading is: the signature, a chunk's length and type, its
    // data, its CRC, or past the end.
    enum class Part { signature, header, body, crc, end } part = Part::signature;
    // The signature, chunk header or CRC being gathered, with have bytes so far, since a Feed may
    // end anywhere inside it.
    std::uint8_t small[8] = {};
    std::size_t have = 0;
    std::uint32_t left = 0;
    // image holds from an IDAT header until the next other chunk's header; imageDone then bars a
    // second run of IDATs.
    bool image = false, imageDone = false;
    std::vector<std::uint8_t> chunk;  // a chunk other than image data, whole

    std::size_t stripSize = 1 << 19;
    z_stream inflater = {};
    bool inflating = false, streamEnded = false;
    // strip is the raw data being filled; tail is at most the last 32768 raw bytes already
    // submitted, the next strip's dictionary.
    std::vector<std::uint8_t> strip, tail;
    std::deque<std::shared_ptr<Strip>> strips;
    uLong adler = 1;
    bool firstOut = true;
    std::vector<std::uint8_t> out;

    bool Fail(const std::string& why)
    {
        if (!failed) error = why;
        failed = true;
        return false;
    }
    bool Flush()
    {
        if (failed) return false;
        if (!out.empty() && !sink(out.data(), out.size())) return Fail("cannot write");
        out.clear();
        return true;
    }
    bool Emit(const std::uint8_t* data, std::size_t size)
    {
        // A large block goes straight to the sink, but only after what is buffered, so the order
        // holds.
        if (size >= flushAt) return Flush() && (sink(data, size) || Fail("cannot write"));
        out.insert(out.end(), data, data + size);
        return out.size() < flushAt || Flush();
    }

    // The strip size from the header: about 32 strips a picture, none
    // smaller than deflate's window nor larger than 512 KiB. It depends on
    // the picture alone, so the same picture gives the same bytes anywhere.
    void Header(const std::vector<std::uint8_t>& c)
    {
        if (c.size() < 8 + 13) return;
        const std::uint64_t width = Big32(&c[8]), height = Big32(&c[12]);
        const unsigned depth = c[16], type = c[17];
        const unsigned channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
        const std::uint64_t raw = ((width * channels * depth + 7) / 8 + 1) * height;
        // A 2000 x 1000 picture in 8-bit gray has 2001000 raw bytes, giving strips of 62531; 6000
        // x 4000 in 8-bit RGB gives 2250125, cut to 524288.
        stripSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(raw / 32, window, std::uint64_t(1) << 19));
    }

    void Submit(bool last)
    {
        auto s = std::make_shared<Strip>();
        s->in.swap(strip);
        // Copied before tail moves on to this strip's own bytes.
        s->dictionary = tail;
        s->last = last;
        if (s->in.size() >= window) {
            tail.assign(s->in.end() - window, s->in.end());
        } else {
            tail.insert(tail.end(), s->in.begin(), s->in.end());
            if (tail.size() > window) tail.erase(tail.begin(), tail.end() - window);
        }
        strip.reserve(stripSize);
        // The task holds the strip by pointer (the future it gives holds the
        // task): the strip outlives it, since every strip is waited for
        // before it goes.
        Strip* const work = s.get();
        const int at = level;
        s->done = Pool::Shared().Run([work, at] { Deflate(work, at); });
        strips.push_back(std::move(s));
    }

    // The oldest strip, once deflated, as one image data chunk; the first
    // carries the zlib header, the last the check of all the data.
    bool WriteOldest()
    {
        const std::shared_ptr<Strip> s = strips.front();
        strips.pop_front();
        // wait does not rethrow: had the task thrown, say for lack of memory, ok would still be
        // false and the next line reports it. It also makes the pool thread's writes visible here.
        s->done.wait();
        if (!s->ok) return Fail("cannot deflate the image data");
        std::uint8_t header[2] = {0x78, static_cast<std::uint8_t>((level < 2    ? 0
                                                                   : level < 6  ? 1
                                                                   : level == 6 ? 2
                                                                                : 3)
                                                                  << 6)};
        // The two header bytes read as one number must divide by 31: at level 6 they start as
        // 0x7880, remainder 3, and adding 28 gives 0x789C.
        header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
        adler = adler32_combine(adler, s->adler, static_cast<z_off_t>(s->inSize));
        std::uint8_t check[4];
        PutBig32(check, static_cast<std::uint32_t>(adler));
        // A picture of a single strip has both, so its one chunk holds the header, the data and
        // the check.
        const std::size_t before = firstOut ? 2 : 0, after = s->last ? 4 : 0;
        std::uint8_t start[8];
        PutBig32(start, static_cast<std::uint32_t>(before + s->out.size() + after));
        std::memcpy(start + 4, "IDAT", 4);
        // A chunk's CRC covers the type and data but not the length, hence start + 4. Adding 0
        // bytes of header or check leaves the sum as it was.
        uLong crc = crc32(0, start + 4, 4);
        crc = crc32(crc, header, static_cast<uInt>(before));
        crc = crc32(crc, s->out.data(), static_cast<uInt>(s->out.size()));
        crc = crc32(crc, check, static_cast<uInt>(after));
        std::uint8_t end[4];
        PutBig32(end, static_cast<std::uint32_t>(crc));
        firstOut = false;
        return Emit(start, 8) && Emit(header, before) && Emit(s->out.data(), s->out.size()) && Emit(check, after) &&
               Emit(end, 4);
    }

    // Inflates the saver's image data into strips; with `size` 0, only what
    // zlib still holds.
    bool Inflate(const std::uint8_t* data, std::size_t size)
    {
        if (!inflating) {
            if (inflateInit(&inflater) != Z_OK) return Fail("cannot inflate the image data");
            inflating = true;
            strip.reserve(stripSize);
        }
        inflater.next_in = const_cast<Bytef*>(data);
        inflater.avail_in = static_cast<uInt>(size);
        for (;;) {
            // Tested before a full strip is submitted, so one that fills just as the stream ends
            // is left for EndImage to send as the last.
            if (streamEnded) return inflater.avail_in == 0 || Fail("the saver's image data goes on past its end");
            if (strip.size() == stripSize) {
                Submit(false);
                // One strip a thread and the one being written: enough to
                // keep every core busy, and no more in memory.
                while (strips.size() > Pool::Shared().Size() + 1)
                    if (!WriteOldest()) return false;
            }
            const std::size_t at = strip.size();
            strip.resize(stripSize);
            inflater.next_out = strip.data() + at;
            inflater.avail_out = static_cast<uInt>(stripSize - at);
            const int r = inflate(&inflater, Z_NO_FLUSH);
            strip.resize(stripSize - inflater.avail_out);
            if (r == Z_STREAM_END) {
                streamEnded = true;
                continue;
            }
            // Z_BUF_ERROR only says that no progress was possible, as when the output filled and
            // the input ran out together in the round before.
            if (r != Z_OK && r != Z_BUF_ERROR) return Fail("the saver's image data is damaged");
            // Everything given is taken, and zlib holds nothing more.
            if (inflater.avail_in == 0 && inflater.avail_out > 0) return true;
        }
    }

    // Runs when the header of the first chunk after the image data is seen, so each strip is out
    // before that chunk is.
    bool EndImage()
    {
        if (!Inflate(nullptr, 0)) return false;
        if (!streamEnded) return Fail("the saver's image data ends early");
        Submit(true);
        while (!strips.empty())
            if (!WriteOldest()) return false;
        image = false;
        imageDone = true;
        return true;
    }

    bool Take(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0 && !failed) {
            switch (part) {
                case Part::signature:
                case Part::header:
                case Part::crc: {
                    const std::size_t want = part == Part::crc ? 4 : 8;
                    const std::size_t n = std::min(size, want - have);
                    std::memcpy(small + have, data, n);
                    have += n;
                    data += n;
                    size -= n;
                    if (have < want) break;
                    have = 0;
                    if (part == Part::signature) {
                        if (std::memcmp(small, signature, 8) != 0) return Fail("the saver's output is not a PNG file");
                        if (!Emit(small, 8)) return false;
                        part = Part::header;
                    } else if (part == Part::header) {
                        left = Big32(small);
                        if (left > 0x7FFFFFFFu) return Fail("the saver's output has a chunk too long for PNG");
                        const bool pixels = std::memcmp(small + 4, "IDAT", 4) == 0;
                        if (pixels && imageDone) return Fail("the saver's image data comes in two parts");
                        if (!pixels && image && !EndImage()) return false;
                        image = pixels;
                        if (!pixels) chunk.assign(small, small + 8);
                        part = Part::body;
                    } else {
                        part = Part::header;
                        if (image) break;  // new chunks come with new checks
                        // The CRC is passed on as read, since the chunk's bytes are unchanged.
                        chunk.insert(chunk.end(), small, small + 4);
                        // In a PNG, IHDR comes before the image data, so stripSize is settled
                        // before the first strip is reserved.
                        if (std::memcmp(&chunk[4], "IHDR", 4) == 0) Header(chunk);
                        if (std::memcmp(&chunk[4], "IEND", 4) == 0) part = Part::end;
                        if (!Emit(chunk.data(), chunk.size())) return false;
                        chunk.clear();
                    }
                    break;
                }
                case Part::body: {
                    const std::size_t n = std::min<std::size_t>(size, left);
                    if (image) {
                        if (!Inflate(data, n)) return false;
                    } else {
                        chunk.insert(chunk.end(), data, data + n);
                    }
                    data += n;
                    size -= n;
                    left -= static_cast<std::uint32_t>(n);
                    break;
                }
                case Part::end:
                    return Fail("the saver's output goes on past the file's end");
            }
            // Done after the switch so that a chunk without data, such as IEND, goes straight to
            // its CRC even when the input ends with its header.
            if (part == Part::body && left == 0) part = Part::crc;
        }
        return !failed;
    }
};

PngDeflate::PngDeflate(int level, Sink sink) : s_(std::make_unique<State>())
{
    s_->level = std::clamp(level, 1, 9);
    s_->sink = std::move(sink);
}

// After a failure strips may still be on the pool, and their tasks point into them.
PngDeflate::~PngDeflate()
{
    for (const auto& s : s_->strips) s->done.wait();
    if (s_->inflating) inflateEnd(&s_->inflater);
}

bool PngDeflate::Feed(const std::uint8_t* data, std::size_t size) { return s_->Take(data, size); }

bool PngDeflate::Finish()
{
    if (s_->failed) return false;
    // The end is reached only once IEND and its CRC are in, so a stream cut off earlier fails
    // here. Flush then sends the last bytes, under 1 MiB, that Emit held back.
    if (s_->part != State::Part::end) return s_->Fail("the saver's output ends early");
    return s_->Flush();
}

const std::string& PngDeflate::Error() const { return s_->error; }

}  // namespace matteforger
