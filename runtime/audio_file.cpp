#include "audio_file.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane {

namespace {

struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// The file under libsndfile, read through a 1 MiB buffer: the decoder asks for
// small pieces, and a system call per piece would cost more than the scan.
class BufferedInput {
public:
    static constexpr std::size_t capacity = 1 << 20;
    static constexpr sf_count_t direct = 4096;

    explicit BufferedInput(int fd) : fd_(fd), buffer_(capacity)
    {
        struct stat info {};
        size_ = ::fstat(fd_.get(), &info) == 0 ? info.st_size : 0;
    }

    static SF_VIRTUAL_IO callbacks()
    {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void* self) { return static_cast<BufferedInput*>(self)->size_; };
        io.seek = [](sf_count_t offset, int whence, void* self) {
            return static_cast<BufferedInput*>(self)->seek(offset, whence);
        };
        io.read = [](void* destination, sf_count_t count, void* self) {
            return static_cast<BufferedInput*>(self)->read(static_cast<char*>(destination), count);
        };
        io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
        io.tell = [](void* self) { return static_cast<BufferedInput*>(self)->position_; };
        return io;
    }

private:
    sf_count_t seek(sf_count_t offset, int whence)
    {
        const sf_count_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? size_ : 0;
        if (base + offset < 0)
            return -1;
        position_ = base + offset;
        return position_;
    }

    sf_count_t read(char* destination, sf_count_t count)
    {
        sf_count_t done = 0;
        while (done < count) {
            if ((position_ < start_ || position_ >= start_ + length_) && count - done >= direct) {
                // A large request, such as a block of samples, goes straight
                // to its destination: one copy fewer.
                const auto got = ::pread(fd_.get(), destination + done, static_cast<std::size_t>(count - done), position_);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                done += got;
                position_ += got;
                continue;
            }
            if (position_ < start_ || position_ >= start_ + length_) {
                const auto got = ::pread(fd_.get(), buffer_.data(), buffer_.size(), position_);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                start_ = position_;
                length_ = got;
            }
            const auto available = std::min<sf_count_t>(start_ + length_ - position_, count - done);
            std::memcpy(destination + done, buffer_.data() + (position_ - start_), static_cast<std::size_t>(available));
            done += available;
            position_ += available;
        }
        return done;
    }

    UniqueFd fd_;
    std::vector<char> buffer_;
    sf_count_t size_ = 0;
    sf_count_t position_ = 0;
    sf_count_t start_ = 0;
    sf_count_t length_ = 0;
};

// An open audio file: its input and the decoder reading it.
struct AudioSource {
    BufferedInput input;
    std::unique_ptr<SNDFILE, CloseFile> file;

    explicit AudioSource(int fd) : input(fd) {}
    SNDFILE* get() const { return file.get(); }
};
using AudioHandle = std::unique_ptr<AudioSource>;

LocalError unreadable(const std::filesystem::path& path)
{
    return LocalError::message("Impossible de lire l’audio converti « " + path.string()
                               + " » : le fichier est illisible ou d’un format inattendu.");
}

LocalResult<AudioHandle> open(const std::filesystem::path& path, SF_INFO& info)
{
    info = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return unreadable(path);
    auto source = std::make_unique<AudioSource>(fd);
    auto io = BufferedInput::callbacks();
    source->file.reset(sf_open_virtual(&io, SFM_READ, &info, &source->input));
    if (!source->file || info.samplerate <= 0 || info.channels <= 0)
        return unreadable(path);
    return source;
}

// The sum of the squares of the first channel's samples over `frames` frames;
// exact (at most 2³⁰ per sample).
std::int64_t sumOfFirstChannelSquares(const short* samples, std::size_t frames, std::size_t channels)
{
    std::uint64_t sum = 0;
    std::size_t frame = 0;
#if defined(__SSE2__)
    if (channels == 1) {
        // Mono, the converter's output, eight samples at a time: pmaddwd adds
        // the squares of two neighbours, at most 2³¹, which read as unsigned is
        // exact; the pairs are then widened and summed in 64 bits.
        const __m128i zero = _mm_setzero_si128();
        __m128i low = zero;
        __m128i high = zero;
        for (; frame + 8 <= frames; frame += 8) {
            __m128i eight;
            std::memcpy(&eight, samples + frame, sizeof eight);
            const __m128i pairs = _mm_madd_epi16(eight, eight);
            low = _mm_add_epi64(low, _mm_unpacklo_epi32(pairs, zero));
            high = _mm_add_epi64(high, _mm_unpackhi_epi32(pairs, zero));
        }
        std::uint64_t lanes[4];
        std::memcpy(lanes, &low, sizeof low);
        std::memcpy(lanes + 2, &high, sizeof high);
        sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; frame < frames; ++frame) {
        const std::int32_t sample = samples[frame * channels];
        sum += static_cast<std::uint64_t>(sample * sample);
    }
    return static_cast<std::int64_t>(sum);
}

} // namespace

LocalResult<AudioMeasure> openAudio(const std::filesystem::path& path)
{
    SF_INFO info{};
    auto file = open(path, info);
    if (!file)
        return file.error();
    AudioMeasure measure;
    measure.frames = info.frames;
    measure.sampleRate = info.samplerate;
    return measure;
}

LocalResult<AudioMeasure> measureAudio(const std::filesystem::path& path)
{
    constexpr sf_count_t blockFrames = 8192;
    SF_INFO info{};
    auto file = open(path, info);
    if (!file)
        return file.error();
    AudioMeasure measure;
    measure.frames = info.frames;
    measure.sampleRate = info.samplerate;

    const auto channels = static_cast<std::size_t>(info.channels);
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
        // The converter's output. Each sample's floating-point value is
        // exactly s / 32768, so its square is s² / 2³⁰: the squares are
        // summed exactly as integers and scaled once at the end, which
        // spares a conversion pass over every block.
        std::vector<short> block(static_cast<std::size_t>(blockFrames) * channels);
        std::int64_t sumOfSquares = 0;
        while (measure.framesRead < info.frames) {
            const auto got = sf_readf_short((*file)->get(), block.data(), blockFrames);
            if (got < 0 || sf_error((*file)->get()) != SF_ERR_NO_ERROR)
                return unreadable(path);
            if (got == 0)
                break;
            sumOfSquares += sumOfFirstChannelSquares(block.data(), static_cast<std::size_t>(got), channels);
            measure.framesRead += got;
        }
        constexpr double squareScale = 1.0 / (32768.0 * 32768.0);
        measure.rms = measure.framesRead > 0
                          ? std::sqrt(static_cast<double>(sumOfSquares) * squareScale
                                      / static_cast<double>(measure.framesRead))
                          : 0;
        return measure;
    }

    std::vector<float> block(static_cast<std::size_t>(blockFrames) * channels);
    double sum = 0;
    while (measure.framesRead < info.frames) {
        const auto got = sf_readf_float((*file)->get(), block.data(), blockFrames);
        if (got < 0 || sf_error((*file)->get()) != SF_ERR_NO_ERROR)
            return unreadable(path);
        if (got == 0)
            break;
        for (sf_count_t frame = 0; frame < got; ++frame) {
            const double sample = block[static_cast<std::size_t>(frame) * channels];
            sum += sample * sample;
        }
        measure.framesRead += got;
    }
    measure.rms = measure.framesRead > 0 ? std::sqrt(sum / static_cast<double>(measure.framesRead)) : 0;
    return measure;
}

} // namespace morvane
