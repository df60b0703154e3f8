#pragma once

// Decompressors of one compressed file (bzip2, gzip). The content is first
// streamed in the process to compare its size with max_size and the free
// space of the destination; then the tool decompresses a copy of the file
// inside the destination folder (or the file itself when it lies there).

#include <string>

#include "uplift_probe/component/decompress/base_decompressor.hpp"

namespace vx::probe {

class SingleFileDecompressor : public BaseDecompressor {
  public:
    // Strips trailing "/" from dest_folder; copies src into it unless its
    // folder part is that folder (as text); checks src; removes an output
    // file left by an earlier run; runs the tool on the file's name inside
    // the folder. A failing copy or tool raises BaseCustomException.
    void decompress(const std::string& src, const std::string& dest_folder) override;

    // Streams the decompressed content in pieces of buffer_size bytes, each
    // piece counted whole; refuses with "decompress files size exceeds the
    // maximum." or "decompress files size exceeds remain target disk space.".
    // A source that is not a valid stream of the format raises ArchiveError.
    void _verify(const std::string& src, const std::string& dest_folder) override;

    static constexpr std::size_t buffer_size = 1024;

  protected:
    // libarchive filter code of the stream format.
    virtual int filter_code() const = 0;
    virtual const char* format_name() const = 0;
    // Name the tool gives the result for a compressed file name ("" when the
    // tool does not know the suffix).
    virtual std::string output_name(const std::string& file_name) const = 0;
};

// "bzip2" "-kd": the compressed file stays beside the result.
class Bz2FileDecompressor : public SingleFileDecompressor {
  public:
    Bz2FileDecompressor();

  protected:
    int filter_code() const override;
    const char* format_name() const override { return "bzip2"; }
    std::string output_name(const std::string& file_name) const override;
};

// "gunzip": the compressed file is replaced by the result.
class GzFileDecompressor : public SingleFileDecompressor {
  public:
    GzFileDecompressor();

  protected:
    int filter_code() const override;
    const char* format_name() const override { return "gzip"; }
    std::string output_name(const std::string& file_name) const override;
};

}  // namespace vx::probe
