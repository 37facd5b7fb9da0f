// PP-OCRv4 in stages: the detector finds the text lines, the direction
// classifier tells whether the image stands on its head, the reading order
// sorts the lines, and the line reader reads each one.
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <span>
#include <thread>

#include <opencv2/core.hpp>

#include "recognition/engine/chinese_script.h"
#include "recognition/engine/cjk.h"
#include "recognition/engine/direction_classifier.h"
#include "recognition/engine/latin_punctuation.h"
#include "recognition/engine/line_crop.h"
#include "recognition/engine/line_reader.h"
#include "recognition/engine/scattered_dots.h"
#include "recognition/engine/text_detector.h"
#include "recognition/engine/whole_lines.h"
#include "recognition/text_recognizer.h"

namespace lexiren {

namespace {

// Below this mean character probability a region is almost always a false
// detection (texture, noise) read as garbage, so it is reported without text.
constexpr float kMinimumConfidence = 0.5f;

NormalizedPoint normalized(const cv::Point2f& p, const cv::Size& size) {
  return {static_cast<double>(p.x) / size.width, 1.0 - static_cast<double>(p.y) / size.height};
}

}  // namespace

// A line read with too little confidence is reported without a candidate.
bool hasCandidate(const engine::DecodedText& text) {
  return !text.text.empty() && text.confidence >= kMinimumConfidence;
}

// The texts of the lines that carry one, changed together: some things are
// decided over a whole image, as the evidence of one line is too thin.
template <typename Change>
void changeTextsTogether(std::vector<engine::DecodedText>& texts, Change change) {
  std::vector<std::string> lines;
  for (const auto& text : texts) {
    if (hasCandidate(text)) lines.push_back(text.text);
  }
  change(lines);
  auto changed = lines.begin();
  for (auto& text : texts) {
    if (hasCandidate(text)) text.text = std::move(*changed++);
  }
}

using LoadingReader = std::future<std::unique_ptr<engine::LineReader>>;

std::unique_ptr<engine::LineReader> makeReader(engine::FusedNetwork network, const std::filesystem::path& directory,
                                               const engine::ReaderSettings& settings) {
  return std::make_unique<engine::LineReader>(std::move(network), engine::loadCharacters(directory / "keys.txt"),
                                              settings);
}

// The readers, loading on threads of their own: the first reads the network
// file, the others share what it read.
std::vector<LoadingReader> startLoadingReaders(const std::filesystem::path& directory,
                                               const engine::ReaderSettings& settings, int count) {
  std::vector<std::promise<engine::FusedNetwork>> twins(static_cast<std::size_t>(count - 1));
  std::vector<LoadingReader> started;
  for (auto& twin : twins) {
    started.push_back(std::async(std::launch::async, [directory, settings, network = twin.get_future()]() mutable {
      return makeReader(network.get(), directory, settings);
    }));
  }
  started.insert(started.begin(), std::async(std::launch::async, [directory, settings,
                                                                  twins = std::move(twins)]() mutable {
    try {
      engine::FusedNetwork network(directory / "rec.lexnet", "text recognition");
      std::vector<engine::FusedNetwork> copies;
      for (std::size_t i = 0; i < twins.size(); ++i) copies.push_back(network.twin());
      auto reader = makeReader(std::move(network), directory, settings);
      for (std::size_t i = 0; i < twins.size(); ++i) twins[i].set_value(std::move(copies[i]));
      return reader;
    } catch (...) {
      for (auto& twin : twins) twin.set_exception(std::current_exception());
      throw;
    }
  }));
  return started;
}

double lengthOf(const engine::Quad& box) {
  return std::max(engine::distance(box[0], box[1]), engine::distance(box[1], box[2]));
}

// The boxes' indices, longest first.
std::vector<std::size_t> longestFirst(const std::vector<engine::Quad>& boxes) {
  std::vector<std::size_t> order(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return lengthOf(boxes[a]) > lengthOf(boxes[b]); });
  return order;
}

// Which of the lines (longest first) each reader takes: every line goes to
// the reader with the least width so far, so that the readers finish
// together.
std::vector<std::vector<std::size_t>> shareOut(const std::vector<engine::Quad>& boxes,
                                               std::span<const std::size_t> lines, std::size_t readers) {
  std::vector<std::vector<std::size_t>> shares(readers);
  std::vector<double> load(readers, 0.0);
  for (std::size_t i : lines) {
    const auto least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    shares[least].push_back(i);
    load[least] += lengthOf(boxes[i]);
  }
  return shares;
}

struct PaddleRecognizer::Stages {
  const engine::ReaderSettings readerSettings;
  // The readers' networks, the largest, load on other threads while the
  // detector's loads and the first image is detected; a reader still
  // loading sits the image out.
  std::vector<LoadingReader> loading;
  std::vector<std::unique_ptr<engine::LineReader>> readers;
  engine::TextDetector detector;
  engine::DirectionClassifier direction;
  std::optional<engine::ChineseScript> script;

  Stages(const std::filesystem::path& directory, const RecognizerOptions& options,
         const engine::ReaderSettings& reading, std::vector<LoadingReader> loadingReaders)
      : readerSettings(reading),
        loading(std::move(loadingReaders)),
        // The detector and the classifier run while the readers wait, on as
        // many threads as there are readers.
        detector(engine::FusedNetwork(directory / "det.lexnet", "text detection", options.readerThreads),
                 engine::DetectorSettings{}),
        direction(engine::FusedNetwork(directory / "cls.lexnet", "text direction", options.readerThreads),
                  engine::DirectionSettings{}) {
    if (options.oneChineseScript) script.emplace();
  }

  // The first reader, waited for, and every other one that has loaded.
  void takeLoadedReaders() {
    for (std::size_t i = 0; i < loading.size(); ++i) {
      if (!loading[i].valid()) continue;
      if (!readers.empty() && loading[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
      readers.push_back(loading[i].get());
    }
  }

  // True when the lines read turned over say more than read as they stand:
  // their mean confidence is higher by a clear margin, so that a
  // right-way-up page stays as it is when both ways read as poorly. Only
  // the start of a long line is read, which says as much at less cost.
  bool readsBetterTurned(const cv::Mat& bgr, const std::vector<engine::Quad>& lines) {
    constexpr float kClearMargin = 0.05f;
    constexpr double kPieceAspect = 8.0;  // about 400 of the reader's columns
    if (lines.empty()) return false;
    takeLoadedReaders();
    cv::Mat turned;
    cv::rotate(bgr, turned, cv::ROTATE_180);
    std::vector<engine::Quad> pieces;
    for (const engine::Quad& line : lines) {
      const double length = engine::distance(line[0], line[1]), height = engine::distance(line[0], line[3]);
      const float part = static_cast<float>(std::min(1.0, kPieceAspect * height / std::max(length, 1.0)));
      pieces.push_back({line[0], line[0] + (line[1] - line[0]) * part, line[3] + (line[2] - line[3]) * part, line[3]});
    }
    const std::vector<engine::Quad> turnedPieces = engine::turnedHalfway(pieces, bgr.size());
    const float margin = readerSettings.cropMargin;
    double asTheyStand = 0, turnedOver = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      asTheyStand += readers.front()->read(bgr, pieces[i], margin).confidence;
      turnedOver += readers.front()->read(turned, turnedPieces[i], margin).confidence;
    }
    return turnedOver > asTheyStand + kClearMargin * static_cast<double>(pieces.size());
  }

  // Every box read, each result at its box's index. Chinese and scans
  // whose stray dots were painted over read worse in integers
  // (engine::ReaderSettings::quantizedFrom), so a dotted scan is read in
  // floats, and the longest lines are read first in floats: when one of
  // them holds CJK, so is every line.
  std::vector<engine::DecodedText> readLines(const cv::Mat& upright, const std::vector<engine::Quad>& boxes,
                                             const std::vector<float>& margins, bool dotted) {
    constexpr std::size_t kFirstLines = 4;
    takeLoadedReaders();
    std::vector<engine::DecodedText> texts(boxes.size());
    const std::vector<std::size_t> order = longestFirst(boxes);
    const auto first = static_cast<std::ptrdiff_t>(std::min(kFirstLines, order.size()));
    readInParallel(upright, boxes, margins, {order.begin(), order.begin() + first}, true, texts);
    const bool inFloats = dotted || std::any_of(order.begin(), order.begin() + first, [&](std::size_t i) {
      return engine::holdsCjk(texts[i].text);
    });
    readInParallel(upright, boxes, margins, {order.begin() + first, order.end()}, inFloats, texts);
    return texts;
  }

  // The lines given, shared out among the readers, each reader on a thread
  // of its own, each result at its box's index.
  void readInParallel(const cv::Mat& upright, const std::vector<engine::Quad>& boxes,
                      const std::vector<float>& margins, std::span<const std::size_t> lines, bool inFloats,
                      std::vector<engine::DecodedText>& texts) {
    const std::size_t used = std::min(readers.size(), std::max<std::size_t>(lines.size(), 1));
    const auto shares = shareOut(boxes, lines, used);
    auto readShare = [&](std::size_t reader) {
      for (std::size_t i : shares[reader]) texts[i] = readers[reader]->read(upright, boxes[i], margins[i], inFloats);
    };
    std::vector<std::exception_ptr> failures(used);
    std::vector<std::thread> workers;
    for (std::size_t reader = 1; reader < used; ++reader) {
      workers.emplace_back([&, reader] {
        try {
          readShare(reader);
        } catch (...) {
          failures[reader] = std::current_exception();
        }
      });
    }
    try {
      readShare(0);
    } catch (...) {
      failures[0] = std::current_exception();
    }
    for (auto& worker : workers) worker.join();
    for (auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }
};

int RecognizerOptions::defaultReaderThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxReaderThreads)));
}

// The networks start loading at once, while the first image is decoded; a
// failure to load is reported by the first recognize().
PaddleRecognizer::PaddleRecognizer(std::filesystem::path modelDirectory, RecognizerOptions options) {
  options.readerThreads = std::clamp(options.readerThreads, 1, RecognizerOptions::kMaxReaderThreads);
  // Every loading thread starts here: a thread started while the caller
  // opens the image codecs would wait for the dynamic loader's lock.
  const engine::ReaderSettings reading{};
  auto readers = startLoadingReaders(modelDirectory, reading, options.readerThreads);
  loading_ = std::async(std::launch::async, [directory = std::move(modelDirectory), options, reading,
                                             readers = std::move(readers)]() mutable {
    return std::make_unique<Stages>(directory, options, reading, std::move(readers));
  });
}

PaddleRecognizer::~PaddleRecognizer() = default;

std::optional<std::vector<TextRegion>> PaddleRecognizer::recognize(const cv::Mat& image) {
  if (!stages_) stages_ = loading_.get();
  // A scan thick with stray dots is read with them painted over; a small image is
  // read inside a border, its regions still given in its own coordinates.
  const int border = engine::borderFor(image.size(), stages_->detector.settings());
  const cv::Mat clean = engine::withoutScatteredDots(image, engine::ScatteredDots{});
  const bool dotted = clean.data != image.data;
  const cv::Mat bgr = engine::framed(clean, border);
  std::vector<engine::Quad> boxes = stages_->detector.detect(bgr);
  // A page scanned upside down is read turned the right way up; its regions
  // are still given in the image's own coordinates, each corner named for
  // the text (its top-left corner lies at the image's bottom right).
  const engine::DirectionVote vote = stages_->direction.vote(bgr, boxes);
  const bool upsideDown = vote.kind == engine::DirectionVote::upsideDown ||
                          (vote.kind == engine::DirectionVote::doubtful && stages_->readsBetterTurned(bgr, vote.lines));
  cv::Mat turned;
  if (upsideDown) {
    cv::rotate(bgr, turned, cv::ROTATE_180);
    boxes = engine::turnedHalfway(boxes, bgr.size());
  }
  const cv::Mat& upright = upsideDown ? turned : bgr;
  auto inImage = [&](const cv::Point2f& p) {
    const cv::Point2f framedPoint = upsideDown ? cv::Point2f(bgr.cols - p.x, bgr.rows - p.y) : p;
    const cv::Point2f own(std::clamp(framedPoint.x - border, 0.0f, float(image.cols)),
                          std::clamp(framedPoint.y - border, 0.0f, float(image.rows)));
    return normalized(own, image.size());
  };
  // Boxes that reach into their neighbours' letters are trimmed apart and
  // read as pieces; the pieces of one printed line then join into one region.
  boxes = engine::trimmedApart(std::move(boxes));
  std::vector<engine::Line> lines = engine::joinIntoLines(boxes);
  engine::putInReadingOrder(boxes, lines);
  const std::vector<float> margins = engine::marginsClearOfNeighbours(boxes, stages_->readerSettings.cropMargin);
  std::vector<engine::DecodedText> texts = stages_->readLines(upright, boxes, margins, dotted);
  // One script for the whole text, and quotation marks set one way through it.
  if (stages_->script) changeTextsTogether(texts, [&](auto& lines) { stages_->script->giveOneScript(lines); });
  changeTextsTogether(texts, engine::curlyQuotesWhereTheImageUsesThem);
  std::vector<TextRegion> regions;
  auto addRegion = [&](const engine::Line& pieces) {
    std::vector<engine::DecodedText> read;
    for (std::size_t i : pieces) read.push_back(texts[i]);
    engine::DecodedText decoded = engine::joined(read);
    decoded.text = engine::asciiPunctuationInLatinText(decoded.text);  // a whole line's script decides
    const engine::Quad uprightBox = engine::enclosing(boxes, pieces);
    TextRegion region;
    region.confidence = decoded.confidence;
    if (hasCandidate(decoded)) region.candidate = decoded.text;
    region.topLeft = inImage(uprightBox[0]);
    region.topRight = inImage(uprightBox[1]);
    region.bottomRight = inImage(uprightBox[2]);
    region.bottomLeft = inImage(uprightBox[3]);
    regions.push_back(std::move(region));
  };
  // A piece read without a candidate stays a region of its own, between
  // the parts of its line on either side.
  for (const engine::Line& line : lines) {
    engine::Line run;
    for (std::size_t i : line) {
      if (hasCandidate(texts[i])) {
        run.push_back(i);
        continue;
      }
      if (!run.empty()) addRegion(run);
      run.clear();
      addRegion({i});
    }
    if (!run.empty()) addRegion(run);
  }
  return regions;
}

}  // namespace lexiren
