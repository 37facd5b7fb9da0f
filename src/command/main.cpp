#include <iostream>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "command/command.h"

int main(int argc, char** argv) {
  // Errors reach the user once, as one report; OpenCV's own log would repeat them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // OpenCV's own worker threads gained nothing on these networks; the
  // recogniser decides itself where more than one thread pays.
  cv::setNumThreads(1);
  std::ios::sync_with_stdio(false);
  return lexiren::runLexiren(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
