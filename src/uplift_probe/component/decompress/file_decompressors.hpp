#pragma once

// Decompressors of one compressed file (bzip2, gzip). The source is first
// checked to be a stream of the format; then the tool decompresses a link to
// the file (a copy when it lies elsewhere) in a hidden work folder inside the
// destination, each file it writes bounded by the size limit and the free
// space of the destination, and the result is renamed to its final name only
// once it is whole. A refused, failed or interrupted expansion leaves no
// output and no work folder.

#include <cstdint>
#include <string>

#include "uplift_probe/component/decompress/base_decompressor.hpp"

namespace vx::probe {

class SingleFileDecompressor : public BaseDecompressor {
  public:
    // Strips trailing "/" from dest_folder; copies src into it unless its
    // folder part is that folder (as text); checks src; runs the tool on the
    // file's name inside the work folder, then replaces an output file left by
    // an earlier run with the result. A failing copy or tool raises
    // BaseCustomException; output beyond the bound refuses with "decompress
    // files size exceeds the maximum." or "decompress files size exceeds remain
    // target disk space." (content counted in whole pieces of buffer_size bytes).
    void decompress(const std::string& src, const std::string& dest_folder) override;

    // A source that is not a stream of the format raises ArchiveError; nothing
    // is expanded here.
    void _verify(const std::string& src, const std::string& dest_folder) override;

    static constexpr std::size_t buffer_size = 1024;

    // The largest output the expansion may write, and the refusal beyond it.
    struct Bound {
        std::uint64_t limit;
        const char* message;
    };
    Bound expansion_bound(const std::string& dest_folder) const;

  protected:
    // libarchive filter code of the stream format.
    virtual int filter_code() const = 0;
    virtual const char* format_name() const = 0;
    // Name the tool gives the result for a compressed file name ("" when the
    // tool does not know the suffix).
    virtual std::string output_name(const std::string& file_name) const = 0;
};

// "bzip2" "-kd": the compressed file stays beside the result. lbzip2 takes bzip2's place where
// it comes first along PATH (or in the same folder): it expands the blocks of a file side by
// side, and its output is byte for byte bzip2's.
class Bz2FileDecompressor : public SingleFileDecompressor {
  public:
    Bz2FileDecompressor();
    // "lbzip2" or "bzip2", whichever PATH finds first; "bzip2" when it finds neither.
    static std::string tool();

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
