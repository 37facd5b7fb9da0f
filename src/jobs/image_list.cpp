/*
 * Lists the images below a folder in an order that does not depend on how the file system returns
 * them or how accents are encoded. Entries are filtered by extension, then sorted by their NFC
 * form.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "host/host.h"
#include "jobs/jobs.h"

namespace lexiren {

namespace {

constexpr std::array<std::string_view, 4> kImageExtensions = {"jpg", "jpeg", "png", "webp"};

bool hasImageExtension(const std::string& path) {
  std::string extension = host::pathExtension(path);
  // Only ASCII letters are lowered, whatever the locale: "JPG" matches "jpg".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
  return std::find(kImageExtensions.begin(), kImageExtensions.end(), extension) != kImageExtensions.end();
}

}  // namespace

void sortIntoStringOrder(std::vector<std::string>& paths) {
  // For valid UTF-8, comparing bytes as unsigned numbers is comparing scalar values.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(paths.size());
  // Moving happens inside emplace_back, after toNfc has read the path.
  for (auto& path : paths) keyed.emplace_back(host::toNfc(path), std::move(path));
  // Names with the same NFC form keep their incoming order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
  });
  // The original spelling goes back, since the composed one may name no existing file.
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[i].second);
}

std::vector<std::string> listImages(const std::string& imageDir) {
  std::vector<std::string> images;
  for (auto& entry : host::enumerateDirectory(imageDir)) {
    if (hasImageExtension(entry)) images.push_back(std::move(entry));
  }
  sortIntoStringOrder(images);
  return images;
}

}  // namespace lexiren
