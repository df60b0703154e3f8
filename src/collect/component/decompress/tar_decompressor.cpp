#include "collect/component/decompress/tar_decompressor.hpp"

#include <functional>

#include "uplift_probe/component/decompress/tar_decompressor.hpp"

namespace vx::collect {

namespace {

// The check side's tar decompressor with this side's limits and free-space measure.
class SharedTarRules : public probe::TarFileDecompressor {
  public:
    SharedTarRules(const collect::BaseDecompressor& owner, std::function<std::uint64_t(const std::string&)> free)
        : free_(std::move(free)) {
        max_file_count = owner.max_file_count;
        max_size = owner.max_size;
    }
    using probe::TarFileDecompressor::extract;

  protected:
    std::uint64_t free_space(const std::string& folder) const override { return free_(folder); }

  private:
    std::function<std::uint64_t(const std::string&)> free_;
};

}  // namespace

TarFileDecompressor::TarFileDecompressor() {
    cmd = {"tar", "xf"};
}

void TarFileDecompressor::_verify(const std::string& src, const std::string& dest_folder) {
    SharedTarRules rules(*this, [this](const std::string& folder) { return free_space(folder); });
    rules._verify(src, dest_folder);
}

void TarFileDecompressor::extract(const std::string& src, const std::string& dest_folder) {
    SharedTarRules rules(*this, [this](const std::string& folder) { return free_space(folder); });
    rules.extract(src, dest_folder);
}

}  // namespace vx::collect
