#!/usr/bin/python3
"""Breaks the page rules one line at a time and runs the fast tests against
each break: every break must fail at least one test. Each runs in a worktree
of HEAD under a temporary folder (or --work DIR), built in Release.

usage: tools/page_rule_mutants.py [--work DIR] [--jobs N]
"""
import argparse, os, shutil, subprocess, sys, tempfile, time

# (what the break does, the file, the text, what it becomes)
MUTANTS = [
 ("dotted threshold 1/500 -> 1e-6", "src/recognition/page/scattered_dots.h", "double dotted = 1.0 / 500;", "double dotted = 1e-6;"),
 ("a colon's dots painted over", "src/recognition/page/scattered_dots.h",
  "double keepsColons = 1.0 / 60;", "double keepsColons = 0;"),
 ("colons kept on a page thick with dust", "src/recognition/page/scattered_dots.h",
  "double keepsColons = 1.0 / 60;", "double keepsColons = 1.0;"),
 ("a band's window short of a colon's other dot", "src/recognition/page/scattered_dots.cpp",
  "return std::max({settings.largestDot, kAround / 2, kColonSpan + 2 * settings.largestDot});",
  "return std::max({settings.largestDot, kAround / 2});"),
 ("a pair of dots with no letter beside taken for a colon", "src/recognition/page/scattered_dots.cpp",
  "bool besideALetter(const BandDots& dots, int component) {\n", "bool besideALetter(const BandDots& dots, int component) {\n  return true;\n"),
 ("direction clear margin 0.05 -> -0.05", "src/recognition/page/direction.h", "float clearMargin = 0.05f;", "float clearMargin = -0.05f;"),
 ("full-width punctuation made ASCII per piece", "src/recognition/page/read_page.cpp",
  "for (std::size_t i : pieces) read.push_back(texts[i]);\n    DecodedText decoded = joined(read);\n"
  "    // A whole line's script decides its punctuation, a word's case and\n    // digits its letters.\n"
  "    decoded.text = lettersAndDigitsByTheirWord(asciiPunctuationInLatinText(decoded.text));",
  "for (std::size_t i : pieces) read.push_back({asciiPunctuationInLatinText(texts[i].text), texts[i].confidence});\n"
  "    DecodedText decoded = joined(read);\n    decoded.text = lettersAndDigitsByTheirWord(decoded.text);"),
 ("one script per image at >= 1", "src/recognition/text/chinese_script.cpp", "total.traditionalOnly >= 2", "total.traditionalOnly >= 1"),
 ("the longest lines not read in floats", "src/recognition/page/read_page.cpp", "{.amongLongest = true,", "{.amongLongest = false,"),
 ("three longest lines in floats, not four", "src/recognition/page/line_reading.h", "std::size_t longestInFloats = 4;", "std::size_t longestInFloats = 3;"),
 ("CJK among the longest does not send all to floats", "src/recognition/page/read_page.cpp", ".pageHoldsCjk = cjk,", ".pageHoldsCjk = false,"),
 ("a dotted page not read in floats", "src/recognition/page/read_page.cpp", "{.pageDotted = dotted,", "{.pageDotted = false,"),
 ("a short unsure CJK line not read again at 320", "src/recognition/page/line_reading.cpp",
  "if (width < settings.trainedWidth && decoded.confidence < settings.sureCjk && holdsCjk(decoded.text))",
  "if (false && width < settings.trainedWidth && decoded.confidence < settings.sureCjk && holdsCjk(decoded.text))"),
 ("CJK read in integers not read again in floats", "src/recognition/page/line_reading.cpp",
  "if (precision == Precision::integers && holdsCjk(decoded.text))", "if (false)"),
 ("the confidence floor > in place of >=", "src/recognition/page/read_page.cpp",
  "text.confidence >= settings.minimumConfidence", "text.confidence > settings.minimumConfidence"),
 ("the confidence floor 0.5 -> 0.4", "src/recognition/page/read_page.h", "float minimumConfidence = 0.5f;", "float minimumConfidence = 0.4f;"),
 ("a piece without a candidate kept in its line", "src/recognition/page/read_page.cpp",
  "(hasCandidate(texts[i], settings) ? read : unread).push_back(i);", "read.push_back(i);"),
 ("vertical boxes not turned for reading", "src/recognition/page/line_crop.cpp",
  "if (vertical == VerticalLines::turned && isVertical(crop.cols, crop.rows))", "if (false)"),
 ("a line standing alone not cut to its letters", "src/recognition/page/line_crop.cpp",
  "return {withinRowsOfLetters(whole, heights.alone), true};", "return {whole, true};"),
 ("a margin cut short by a neighbour not told", "src/recognition/page/line_crop.cpp",
  "room < full, ofThickness", "false, ofThickness"),
 ("the margin a neighbour took not told", "src/recognition/page/line_crop.cpp",
  "ofThickness(full - room)}", "0}"),
 ("a tightly set line given no paper", "src/recognition/page/line_crop.cpp",
  "return {withPaperAround(whole, heights.tight, room), false};",
  "return {withPaperAround(whole, heights.tight, 0 * room), false};"),
 ("paper past the margin a neighbour took", "src/recognition/page/line_crop.cpp",
  "std::clamp(static_cast<int>(std::lround(missing / 2)), 0, room)", "std::max(static_cast<int>(std::lround(missing / 2)), 0)"),
 ("a dark page's paper measured as ink", "src/recognition/page/line_crop.cpp",
  "bodyOf(inkPerRow(grey, true))", "bodyOf(inkPerRow(grey, false))"),
 ("a tight line run together not read again", "src/recognition/page/line_reading.cpp",
  "  if (!runsTogether(decoded, settings)) return decoded;\n  const cv::Mat roomier",
  "  if (true) return decoded;\n  const cv::Mat roomier"),
 ("a read again with other characters taken", "src/recognition/page/line_reading.cpp",
  " && withoutSpaces(read.text) == withoutSpaces(than.text) &&", " &&"),
 ("a read again that leaves a character alone taken", "src/recognition/page/line_reading.cpp",
  " &&\n         strayCharacters(read.text) <= strayCharacters(than.text);", ";"),
 ("a run of capitals without small letters", "src/recognition/page/line_reading.cpp",
  "(c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? run + 1",
  "(c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? run + 1"),
 ("short words read again", "src/recognition/page/line_reading.cpp",
  "meanWordLength(decoded.text) >= settings.wordsRunTogether", "true"),
 ("a read just the same with paper read wider", "src/recognition/page/line_reading.cpp",
  "  if (again.text == decoded.text) return decoded;\n", ""),
 ("a tight line still run together not read wider", "src/recognition/page/line_reading.cpp",
  "  return onlySpacedOut(wide, decoded) ? wide : decoded;", "  return decoded;"),
 ("letters run together from 12", "src/recognition/page/line_reading.h", "int runTogether = 10;", "int runTogether = 12;"),
 ("no line read as narrow print", "src/recognition/page/line_reading.h", "double narrowSteps = 1.8;", "double narrowSteps = 1.0;"),
 ("narrow print read at its own width", "src/recognition/page/line_reading.cpp",
  "      decoded = readAt(network, crop, stretched, precision, settings);\n      decoded.narrowPrint = true;",
  "      decoded.narrowPrint = true;"),
 ("no page of narrow print", "src/recognition/page/read_page.cpp", ".pageNarrow = 2 * narrow > std::ssize(longest)}", ".pageNarrow = false}"),
 ("a page of narrow print when any longest line is", "src/recognition/page/read_page.cpp",
  ".pageNarrow = 2 * narrow > std::ssize(longest)}", ".pageNarrow = narrow > 0}"),
 ("on a page of narrow print, a line wider apart kept stretched", "src/recognition/page/line_reading.cpp",
  "if (!decoded.narrowPrint) decoded = readAt(network, crop, columns, precision, settings);", ""),
 ("on a page of narrow print, a fleck read again", "src/recognition/page/line_reading.cpp",
  "decoded.narrowPrint = readsTooFewToTell(decoded) || ", "decoded.narrowPrint = "),
 ("narrow CJK stretched", "src/recognition/page/line_reading.cpp",
  "return apart > 0 && apart < settings.narrowSteps && !holdsCjk(decoded.text);", "return apart > 0 && apart < settings.narrowSteps;"),
 ("stretched on a page of CJK", "src/recognition/page/line_reading.cpp", "facts.stretches && !facts.pageHoldsCjk &&", "facts.stretches &&"),
 ("stretched on a page whose dots were painted over", "src/recognition/page/line_reading.cpp",
  "!facts.pageHoldsCjk && !facts.pageDotted &&", "!facts.pageHoldsCjk &&"),
 ("the direction check's pieces stretched", "src/recognition/page/line_reading.cpp", "facts.stretches && !facts.pageHoldsCjk &&", "!facts.pageHoldsCjk &&"),
 ("long lines stretched", "src/recognition/page/line_reading.h", "int stretchedWidth = 480;", "int stretchedWidth = 4800;"),
 ("steps apart counted over the spaces at the ends", "src/recognition/page/line_reading.cpp",
  "  while (first < last && characters[first] == \" \") ++first;\n", ""),
 ("narrow print read stretched spaced by its pitch", "src/recognition/page/line_reading.cpp",
  "decoded.narrowPrint ? decoded.text : withFixedPitchSpaces(decoded, settings.fixedPitch)",
  "withFixedPitchSpaces(decoded, settings.fixedPitch)"),
 ("colons spaced on the evidence of one", "src/recognition/text/latin_punctuation.h",
  "inline constexpr int kSpacedColons = 6;", "inline constexpr int kSpacedColons = 1;"),
 ("colons spaced where half are", "src/recognition/text/latin_punctuation.h",
  "inline constexpr double kSpacedShare = 0.6;", "inline constexpr double kSpacedShare = 0.5;"),
 ("colons after digits spaced", "src/recognition/text/latin_punctuation.cpp",
  "return colonEndsWord(line, at) && isLatinLetterOrDigit(line[at + 1]);",
  "return isColon(line[at]) && isLatinLetterOrDigit(line[at + 1]);"),
 ("\"no.:\" ends no word", "src/recognition/text/latin_punctuation.cpp",
  "if (at < 3 || line[at - 1] != U'.') return false;", "return false;"),
 ("a grid's row not cut into its cells", "src/recognition/page/grid_columns.cpp",
  "const long count = std::max(1L, std::lround(row.width / width));", "const long count = 1;"),
 ("a row cut where a cell has no column", "src/recognition/page/grid_columns.cpp",
  "    if (!standsInAColumn) return {};\n", ""),
 ("a column's pieces far apart joined", "src/recognition/page/grid_columns.cpp",
  "constexpr float kPieceGap = 0.5f;", "constexpr float kPieceGap = 5.0f;"),
 ("a column's piece of one character left apart", "src/recognition/page/grid_columns.cpp",
  "    if (cells.size() == 1) pieces.push_back({bounds, &box});  // one character of a column\n",
  "    if (cells.size() == 1) others.push_back(box);\n"),
 ("narrow lines padded less", "src/recognition/page/line_reading.h", "int widthPadding = 32;", "int widthPadding = 0;"),
 ("a row's fields may overlap no more than a line's pieces", "src/recognition/page/printed_rows.cpp",
  "constexpr float kRowOverlap = 1.0f;", "constexpr float kRowOverlap = 0.3f;"),
 ("a word boxed twice kept", "src/recognition/page/whole_lines.cpp",
  "    if (!boxedTwice(a)) kept.push_back(boxes[a]);", "    if (!boxedTwice(a) || true) kept.push_back(boxes[a]);"),
 ("a word boxed twice told by its upright bounds", "src/recognition/page/whole_lines.cpp",
  "  const float across = std::min(yAt(inner.quad[3], inner.quad[2], x), yAt(outer.quad[3], outer.quad[2], x)) -\n"
  "                       std::max(yAt(inner.quad[0], inner.quad[1], x), yAt(outer.quad[0], outer.quad[1], x));\n",
  "  const float across = std::min(inner.bottom(), outer.bottom()) - std::max(inner.bounds.y, outer.bounds.y) + 0 * x;\n"),
 ("fixed-pitch spaces not set", "src/recognition/page/line_reading.cpp",
  "trimSpaces(decoded.narrowPrint ? decoded.text : withFixedPitchSpaces(decoded, settings.fixedPitch))",
  "trimSpaces(decoded.text)"),
 ("fixed pitch allowed twice the drift", "src/recognition/page/fixed_pitch.h", "double greatestDrift = 0.2;", "double greatestDrift = 0.4;"),
 ("fixed pitch at a coarser resolution", "src/recognition/page/fixed_pitch.h", "double finestPitch = 2.0;", "double finestPitch = 1.4;"),
 ("fixed pitch in CJK lines", "src/recognition/page/fixed_pitch.cpp",
  "characters.size() != decoded.steps.size() || holdsCjk(decoded.text)", "characters.size() != decoded.steps.size()"),
 ("a space the network read dropped", "src/recognition/page/fixed_pitch.cpp",
  "std::max<long>(pitched, glyphs[i].spacesBefore)", "pitched"),
 ("fixed pitch on lines of mostly spaces", "src/recognition/page/fixed_pitch.h", "double mostSpaces = 0.4;", "double mostSpaces = 1.0;"),
 ("printed rows not joined", "src/recognition/page/read_page.cpp",
  "joinIntoRows(boxes, joinIntoLines(boxes), upright.image)", "joinIntoLines(boxes)"),
 ("rows joined on a page of running text", "src/recognition/page/printed_rows.cpp",
  "if (holdsRunningText(shapes) || holdsVerticalText(shapes)) return lines;", "if (holdsVerticalText(shapes)) return lines;"),
 ("rows joined over a rule", "src/recognition/page/printed_rows.cpp",
  "if (ruleRunsDown(page, whereARuleRuns(shapes[a], shapes[*b], kRuleReach)) ||", "if ("),
 ("a rule looked for in the gap alone", "src/recognition/page/printed_rows.cpp",
  "constexpr float kRuleReach = 0.5f;", "constexpr float kRuleReach = 0.0f;"),
 ("a rule only darker than the page", "src/recognition/page/printed_rows.cpp",
  "row[at] >= std::max(darkest[0], darkest[1]) + kRuleContrast", "false"),
 ("a rule's sides read at one place", "src/recognition/page/printed_rows.cpp",
  "for (int away = 2; away <= kRuleSide; ++away)", "for (int away = kRuleSide; away <= kRuleSide; ++away)"),
 ("rows told without the page's slope", "src/recognition/page/printed_rows.cpp",
  "const float slope = slopeOfPage(shapes);", "const float slope = 0.0f;"),
 ("rows joined over a box in the gap", "src/recognition/page/printed_rows.cpp",
  "if (k != a && k != *nearest && !specks[k] && middle > left.right()", "if (false && middle > left.right()"),
 ("a speck joined to a row", "src/recognition/page/printed_rows.cpp", "if (specks[a]) continue;", ""),
 ("a speck keeps a row's pieces apart", "src/recognition/page/printed_rows.cpp", "&& !specks[k] && middle", "&& middle"),
 ("a digit taken for a speck", "src/recognition/page/printed_rows.cpp",
  "constexpr float kSpeckInk = 1.0f / 36;", "constexpr float kSpeckInk = 1.0f / 2;"),
 ("running text partnered at any offset on its row", "src/recognition/page/printed_rows.cpp",
  "constexpr float kLevelWith = 0.25f;", "constexpr float kLevelWith = 0.5f;"),
 ("a one-letter field kept off its row", "src/recognition/page/printed_rows.cpp",
  "constexpr float kLetterHeight = 0.4f;", "constexpr float kLetterHeight = 0.6f;"),
 ("vertical lines side by side joined as a row", "src/recognition/page/printed_rows.cpp",
  "if (!(aStands || bStands) || ", "if ("),
 ("a column of running text beside a listing's fields", "src/recognition/page/printed_rows.cpp",
  "return (isRunningText(lines, left) && standsApart(lines, left, slope, true)) ||", "return isRunningText(lines, left) ||"),
 ("screens shrunk to the side limit", "src/recognition/stages/text_detector.cpp",
  "double scale = screen ? 1.0 :", "double scale ="),
 ("few dots count as noise on a tiny crop", "src/recognition/page/scattered_dots.h", "int fewestDots = 200;", "int fewestDots = 20;"),
 ("columns of a few lines joined across their gutter", "src/recognition/page/whole_lines.cpp",
  "!stripeThroughGap(pieces, a, *b) && !underTwoColumns(pieces, a, *b)", "!stripeThroughGap(pieces, a, *b)"),
 ("a column told by one box over it, in a river too", "src/recognition/page/whole_lines.cpp",
  "return (overThat && startsUnder(b, *overThat)) || startsALine(*overB);", "return true;"),
 ("a column's box over it looked for past the nearest row", "src/recognition/page/whole_lines.cpp",
  "other.bottom() < nearestRow - kSameRow * piece.height ||", ""),
 ("a column of text at any leading", "src/recognition/page/reading_order.cpp", "constexpr float kLeading = 1.0f;", "constexpr float kLeading = 100.0f;"),
 ("notes read after both columns", "src/recognition/page/reading_order.cpp",
  "if (notesUnderColumns(items, across, down, lineHeight)) return cutDown();", ""),
 ("a footer taken for a column's notes", "src/recognition/page/reading_order.cpp",
  "if (!underItsColumn(notesLeft, left) || !underItsColumn(notesRight, right)) return false;", ""),
 ("headings of columns side by side read first", "src/recognition/page/reading_order.cpp",
  "std::vector<Items> columns = columnsUnderHeadings(items, across, lineHeight);", "std::vector<Items> columns;"),
 ("a section of columns taken for headings", "src/recognition/page/reading_order.cpp",
  "if (headings[c].size() > kHeadingLines || column.size() < 2 ||", "if (column.size() < 2 ||"),
 ("a form's first row taken for headings", "src/recognition/page/reading_order.cpp",
  "if (across.width < kSetOff * horizontalGap(below).width) return {};", ""),
 ("a table's last two rows read as columns", "src/recognition/page/reading_order.cpp",
  "(among == Among::page && ((isTextColumn(left, lineHeight)", "(((isTextColumn(left, lineHeight)"),
 ("a narrow column of text under its heading not told", "src/recognition/page/reading_order.cpp",
  "|| wrapsText(column, lineHeight))) {", ")) {"),
 ("a table's column of names taken for wrapped text", "src/recognition/page/reading_order.cpp",
  "return right(line) >= right(widest) - kRagged * line.height;", "return true;"),
 ("no row read again whole", "src/recognition/page/read_page.cpp", "  if (rows.empty()) return;\n", "  return;\n"),
 ("an unsure row read whole taken", "src/recognition/page/line_reading.cpp",
  "  if (whole.confidence < minimumConfidence) return std::nullopt;\n", ""),
 ("a row read whole keeps its runs of spaces", "src/recognition/page/line_reading.cpp",
  "  whole.text = withSpacesFolded(whole.text);\n", ""),
 ("a row read whole that runs its pieces together taken", "src/recognition/page/line_reading.cpp",
  "if (i == words.size() && (end == text.size() || text[end] == ' ')) return std::pair{at, end};",
  "if (i == words.size()) return std::pair{at, end};"),
 ("a row read whole that runs a piece into the word before taken", "src/recognition/page/line_reading.cpp",
  " || (at > 0 && text[at - 1] != ' ')) continue;", ") continue;"),
 ("a row read whole out of order taken", "src/recognition/page/line_reading.cpp",
  "    at = found->second;\n", "    at = 0;\n"),
 ("a row read whole that adds nothing taken", "src/recognition/page/line_reading.cpp",
  "if (withoutSpacesCount(whole.text) <= read) return std::nullopt;", "if (withoutSpacesCount(whole.text) < read) return std::nullopt;"),
 ("a short piece's O not found as a zero", "src/recognition/page/line_reading.cpp",
  "(withoutWords && roundLetter(a) && roundLetter(b))", "false"),
 ("a longer piece's O found as a zero", "src/recognition/page/line_reading.cpp",
  "const bool withoutWords = words.size() <= 2;", "const bool withoutWords = true;"),
 ("a short piece not found with a space inside", "src/recognition/page/line_reading.cpp",
  "else if (!withoutWords || text[end] != ' ' || words[i - 1] == ' ') break;", "else break;"),
 ("a word's first round letter left small", "src/recognition/page/letter_case.cpp",
  "  if (!capital) return text;\n", "  return text;\n"),
 ("a capital however little above the small letters", "src/recognition/page/letter_case.h",
  "double aboveSmall = 1.19;", "double aboveSmall = 0.9;"),
 ("a capital however far below the tall letters", "src/recognition/page/letter_case.h",
  "double nearTall = 0.78;", "double nearTall = 0.5;"),
 ("v, w, x and z measured as round letters", "src/recognition/page/letter_case.cpp",
  'return among(c, "cos");', 'return among(c, "cosvwxz");'),
 ("a field's frame measured as a letter", "src/recognition/page/letter_case.cpp",
  "if (r.x > 0 && r.y > 0 && r.x + r.width < ink.cols && r.y + r.height < ink.rows) pieces.push_back(r);",
  "pieces.push_back(r);"),
 ("a speck of dust measured as a letter", "src/recognition/page/letter_case.cpp",
  "std::erase_if(pieces, [&](const cv::Rect& r) { return 3 * r.height < tallest; });", ""),
 ("a line of words measured as one", "src/recognition/page/letter_case.cpp",
  "[](char c) { return c >= 'a' && c <= 'z'; }", "[](char c) { return (c >= 'a' && c <= 'z') || c == ' '; }"),
 ("a word in a gap of its row left alone", "src/recognition/page/read_page.cpp",
  "withPiecesInTheirGaps(boxes, joinIntoRows(boxes, joinIntoLines(boxes), upright.image))",
  "joinIntoRows(boxes, joinIntoLines(boxes), upright.image)"),
 ("a word off its row's level joins it", "src/recognition/page/whole_lines.cpp",
  "constexpr float kLevelInGap = 0.25f, kHigherInGap = 1.5f;", "constexpr float kLevelInGap = 1.0f, kHigherInGap = 1.5f;"),
 ("a word of any height joins a gap", "src/recognition/page/whole_lines.cpp",
  "constexpr float kLevelInGap = 0.25f, kHigherInGap = 1.5f;", "constexpr float kLevelInGap = 0.25f, kHigherInGap = 100.0f;"),
 ("a word past its neighbours' middles joins a gap", "src/recognition/page/whole_lines.cpp",
  "piece.bounds.x >= p.centre().x &&\n         piece.right() <= q.centre().x &&", ""),
 ("no closer look at a gap between lines", "src/recognition/page/read_page.cpp",
  "withLinesMissedInGaps(detected.page, networks.detect(detected.page), networks, settings.missedLines)",
  "networks.detect(detected.page)"),
 ("a closer look however coarse", "src/recognition/page/missed_lines.h", "float finer = 1.5f;", "float finer = 0.0f;"),
 ("a gap between lines whose margins meet looked at", "src/recognition/page/missed_lines.h",
  "float leastGap = 0.3f;", "float leastGap = 0.0f;"),
 ("a gap of two lines looked at", "src/recognition/page/missed_lines.h", "float mostGap = 1.5f;", "float mostGap = 3.0f;"),
 ("a blank gap looked at", "src/recognition/page/missed_lines.h", "float inkedRows = 0.4f;", "float inkedRows = 0.0f;"),
 ("a gap another box reaches into looked at", "src/recognition/page/missed_lines.cpp",
  "if (!reached && holdsInk(", "if (holdsInk("),
 ("boxes side by side taken for a stack", "src/recognition/page/missed_lines.cpp",
  "if (shared < 0.5f * std::min(a.bounds.width, b.bounds.width)) continue;", "if (shared <= 0) continue;"),
 ("a line found again kept", "src/recognition/page/missed_lines.cpp", "    if (levelWithOne) continue;\n", ""),
 ("a found box of any height kept", "src/recognition/page/missed_lines.cpp",
  "if (!isLevel(q) || f.bounds.height < 0.5f * typical || f.bounds.height > 1.5f * typical) continue;",
  "if (!isLevel(q)) continue;"),
 ("one line found by two looks kept twice", "src/recognition/page/missed_lines.cpp", "    kept.push_back(f);\n", ""),
 ("a look at a gap however large", "src/recognition/page/missed_lines.cpp",
  " || pixels > settings.mostPixels || pixels > budget) continue;", " || pixels > budget) continue;"),
 ("looks past the page's share taken", "src/recognition/page/missed_lines.cpp",
  " || pixels > settings.mostPixels || pixels > budget) continue;", " || pixels > settings.mostPixels) continue;"),
 ("gaps' looks taken together however large", "src/recognition/page/missed_lines.cpp",
  " &&\n             detectorPixels(look.around | gap.around, std::max(look.scale, scale)) <= settings.mostPixels;", ";"),
 ("a line cut by a look's edge kept", "src/recognition/page/missed_lines.cpp",
  "      if (bounds.y < 1 || bounds.y + bounds.height > float(crop.rows - 1)) continue;\n", ""),
 ("stamps left as they are", "src/recognition/page/read_page.cpp",
  "withoutScatteredDots(withStampsFaded(std::move(image), stamps), settings.dots)",
  "withoutScatteredDots(std::move(image), settings.dots)"),
 ("a stamp across no print faded", "src/recognition/page/stamps.cpp",
  " || againstOf < settings.againstPrint * strokesOf", ""),
 ("fills of colour taken for a stamp's strokes", "src/recognition/page/stamps.cpp",
  "const cv::Mat strokes = coloured & ~fills;", "const cv::Mat strokes = coloured;"),
 ("any coloured mark a stamp", "src/recognition/page/stamps.h", "double leastShare = 0.002;", "double leastShare = 0.0;"),
 ("print however bright", "src/recognition/page/stamps.cpp",
  "(c.brightest < paper / 2) & (c.colour < settings.greyPrint)", "c.colour < settings.greyPrint"),
 ("a stamp found in the page as looked at", "src/recognition/page/stamps.cpp",
  "auto inPage = [&](int v) { return static_cast<int>(v / scale); };", "auto inPage = [&](int v) { return v; };"),
 ("a stamp faded in the caller's own pixels", "src/recognition/page/stamps.cpp",
  "cv::Mat faded = alone ? bgr : bgr.clone();", "cv::Mat faded = bgr;"),
 ("a stamp faded to its darkest channel", "src/recognition/page/stamps.cpp",
  "std::max({row[x][0], row[x][1], row[x][2]})", "std::min({row[x][0], row[x][1], row[x][2]})"),
 ("a stamp's own text left unread", "src/recognition/page/read_page.cpp",
  "  std::vector<PageRegion> stamped = stampRegions(detected.stamps, networks, settings);\n", "  std::vector<PageRegion> stamped;\n"),
 ("a stamp's ink read in its colours", "src/recognition/page/stamps.cpp",
  "    ink.setTo(cv::Scalar::all(0), coloured);\n", "    bgr(stamp).copyTo(ink);\n"),
 ("a stamp's letters apart from its frame two stamps", "src/recognition/page/stamps.cpp",
  "  return merged(std::move(stamps));", "  return stamps;"),
 ("a word beside capitals left as read", "src/recognition/text/letters_and_digits.cpp",
  "  if (!besideCapitals) return;\n", ""),
 ("a 1 before short runs of small letters an l", "src/recognition/text/letters_and_digits.cpp",
  "const std::size_t shortest = word[0] == U'1' ? 5 : 6;",
  "const std::size_t shortest = 3;"),
 ("a 0 between capitals in a word with other digits an O", "src/recognition/text/letters_and_digits.cpp",
  "    else return;  // another digit or small letter: a code or a word of mixed case", "    else if (!isDigit(word[i])) return;"),
 ("notes and headings not set off from their columns", "src/recognition/page/reading_order.cpp",
  "constexpr float kSetOff = 1.5f;", "constexpr float kSetOff = 1.0f;"),
 ("a theta beside a digit left as read", "src/recognition/text/letters_and_digits.cpp",
  "for (std::size_t i = 0; i < characters.size() && !otherGreek; ++i) {", "for (std::size_t i = 0; false; ++i) {"),
 ("a theta a 0 on a line of Greek", "src/recognition/text/letters_and_digits.cpp",
  "i < characters.size() && !otherGreek; ++i", "i < characters.size(); ++i"),
]


def run(command, cwd, quiet=True):
    return subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE if quiet else None,
                          stderr=subprocess.STDOUT if quiet else None, text=True)


def failed_tests(output):
    return sorted({line.split()[3] for line in output.splitlines()
                   if line.startswith("[  FAILED  ] ") and "listed below" not in line and len(line.split()) > 3})


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    top = run(["git", "rev-parse", "--show-toplevel"], os.getcwd()).stdout.strip()
    work = args.work or tempfile.mkdtemp(prefix="lexiren-mutants-")
    tree = os.path.join(work, "tree")
    run(["git", "worktree", "add", "--detach", "--force", tree, "HEAD"], top)
    try:
        if os.path.isdir(os.path.join(top, ".cache")):
            shutil.copytree(os.path.join(top, ".cache"), os.path.join(tree, ".cache"), dirs_exist_ok=True)
        build = ["cmake", "--build", "build", "-j", str(args.jobs), "--target", "lexiren_unit_tests"]
        run(["cmake", "-S", ".", "-B", "build", "-DCMAKE_BUILD_TYPE=Release", "-DLEXIREN_WITHOUT_ACCESS_CODE=ON"], tree)
        if run(build, tree).returncode:
            sys.exit("page_rule_mutants: the unbroken tree does not build")
        survivors = 0
        for what, path, old, new in MUTANTS:
            file = os.path.join(tree, path)
            with open(file) as f:
                text = f.read()
            if text.count(old) != 1:
                print(f"not applied (the text is not in {path} once): {what}")
                survivors += 1
                continue
            with open(file, "w") as f:
                f.write(text.replace(old, new))
            try:
                if run(build, tree).returncode:
                    print(f"does not build: {what}")
                    continue
                start = time.monotonic()
                result = run([os.path.join("build", "bin", "lexiren_unit_tests")], tree)
                seconds = time.monotonic() - start
                failed = failed_tests(result.stdout)
                if failed:
                    print(f"caught in {seconds:.1f} s: {what}: {' '.join(failed)}")
                else:
                    survivors += 1
                    print(f"SURVIVED: {what}")
            finally:
                with open(file, "w") as f:
                    f.write(text)
        print(f"{len(MUTANTS) - survivors} of {len(MUTANTS)} caught")
        sys.exit(1 if survivors else 0)
    finally:
        run(["git", "worktree", "remove", "--force", tree], top)
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
