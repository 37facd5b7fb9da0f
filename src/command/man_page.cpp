/*
 * Builds the command's manual page as roff source in one string. manPage appends the sections in
 * reading order: fixed prose comes from raw literals that are already roff, while the synopsis and
 * option list are generated from the option table, whose plain text passes through roff(). Text
 * must reach a line feed before the next request, because roff reads a request such as .SH only at
 * the start of a line. The caller gets the finished text; nothing is written here.
 */
#include <string>

#include "command/command.h"
#include "command/options.h"

namespace lexiren {

namespace {

// Text safe inside a roff line: backslashes and dashes escaped, and no line
// starting with a control character.
std::string roff(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  // A full stop or apostrophe in the first column would make roff take the line as a request, so
  // the zero-width \& goes before it: ".5" becomes "\&.5". Only the first character is looked at,
  // so the text must be a single line.
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
  return escaped;
}

// The font goes in as it is, being an escape already, while the text is escaped. The closing \fR
// returns to roman so that the font does not run on into what follows.
std::string inFont(const char* font, const std::string& text) {
  std::string result = font;
  result += roff(text);
  result += "\\fR";
  return result;
}

// "\fB--img\fR \fIimg\fR"
std::string optionLabel(const OptionRow& option) {
  // This branch prints both names and no value name, which suits a flag such as help: "\fB\-h\fR,
  // \fB\-\-help\fR".
  if (option.shortName) return inFont("\\fB", option.shortLabel()) + ", " + inFont("\\fB", option.longName());
  std::string label = inFont("\\fB", option.longName());
  if (option.valueName) label.append(" ").append(inFont("\\fI", option.valueName));
  return label;
}

std::string synopsis() {
  std::string text = ".B ";
  text.append(kCommandName).append("\n");
  // kCommandOptions stops before help, so the synopsis leaves help out. An optional entry stands
  // in brackets, as in "[\fB\-\-merge\fR]"; the required code stands bare.
  for (const auto& option : kCommandOptions) {
    if (option.required) {
      text.append(optionLabel(option)).append("\n");
    } else {
      text.append("[").append(optionLabel(option)).append("]\n");
    }
  }
  return text;
}

std::string optionList() {
  std::string text;
  for (const auto& option : kOptions) {
    text.append(".TP\n").append(optionLabel(option)).append("\n").append(roff(option.help));
    const std::string help = option.help;
    // The full stop is added here unless the help text has one: "Show help information." gains
    // only a line feed, while the required code ends in " (required).". The test reads the last
    // character, so an optional row's help must not be empty.
    text.append(option.required ? " (required).\n" : help.back() == '.' ? "\n" : ".\n");
  }
  return text;
}

}  // namespace

std::string manPage(const std::string& version, const std::string& date) {
  std::string page;
  // The date and version land inside double quotes without passing through roff(), so neither may
  // hold a double quote.
  page.append(".TH LEXIREN 1 \"").append(date).append("\" \"lexiren ").append(version).append("\" \"User Commands\"\n");
  page += ".SH NAME\nlexiren \\- read the text in images into JSON recognition result documents\n";
  page.append(".SH SYNOPSIS\n").append(synopsis());
  page.append(".SH DESCRIPTION\n").append(roff(kAbstract));
  // The literal opens with the full stop that ends the abstract's sentence, then a line feed, so
  // that .B starts a line of its own.
  page += R"(.
.B lexiren
reads simplified and traditional Chinese and English. For every image it makes
a JSON document: the file name, path and pixel size, every text region with its
text, confidence and quadrilateral (fractions of the width and height, origin
at the top left), and all texts joined by line feeds.
.SH OPTIONS
)";
  page += optionList();
  page += R"(.SH THE ACCESS CODE
Every run that does work needs
.B \-\-code
equal to the installation's access code: six digits in
.I etc/lexiren/access\-code
under the installation prefix, beside the
.I bin
directory that holds the binary. A wrong code is refused with exit status 64.
Wrong codes are counted per user across runs, and each makes the user's next
attempt wait twice as long as the one before, from 1 second up to an hour; a
run whose turn is more than 4 seconds away is refused at once, with exit
status 1. A missing or broken setting refuses every run that does work,
with exit status 1; help keeps working.
.SH MODES
.SS Single image (\-\-img)
The document is printed on standard output, or with
.B \-\-output
saved as \fIoutput\fR/<name without extension>.json
(the directory is created when missing), and
.B OCR result saved to:
.I path
is printed. Example:
.I photo.jpg
becomes
.IR out/photo.json .
.SS Batch (\-\-img\-dir)
Every jpg, jpeg, png and webp file (any letter case) at any depth below the
directory is read, in code\-point order of the paths. With
.B \-\-output\-dir
(which must exist) each document is saved as \fIoutput\-dir\fR/<name with extension>.json:
.I trip/photo.jpg
becomes
.IR out/photo.jpg.json .
Without it nothing is written. Images of the same name in different folders
share one result file. The first image that fails ends the batch.
.PP
With
.BR \-\-debug ,
each image gets a PNG copy with the regions outlined in red beside it,
\fIname\fR_boxes.png, which a later batch over the same folder reads as an image.
.SH MERGED TEXT
With
.B \-\-merge
and
.BR \-\-output\-dir ,
.I merged_output.txt
in the output directory holds every image's joined texts, in list order, each
followed by two line feeds, with no names, headings or byte order mark.
.SH EXIT STATUS
.TP
.B 0
The work is done, or help or a completion script was printed.
.TP
.B 64
A problem with the arguments, a wrong access code, or neither
.B \-\-img
nor
.BR \-\-img\-dir .
.TP
.B 1
A failure while working: an image that cannot be read, a file that cannot be
written, a missing model or access code setting, or too many wrong codes.
.SH FILES
.TP
.I PREFIX/etc/lexiren/access\-code
The installation's access code.
.TP
.I PREFIX/var/lib/lexiren/wrong\-codes/
Each user's count of wrong codes.
.TP
.I PREFIX/libexec/lexiren
The program that
.I PREFIX/bin/lexiren
starts once it has taken the code out of its arguments.
.TP
.I PREFIX/share/lexiren/models/
The recognition models.
.TP
.I PREFIX/bin/lexiren\-shard
Reads a large tree with several lexiren processes, one per top-level folder,
through GNU parallel, and joins their merged texts in one run's order; see
.BR "lexiren\-shard \-\-help" .
.SH ENVIRONMENT
Only
.B SHELL
is read, to choose a completion script; every other variable is ignored.
.SH EXAMPLES
.nf
lexiren \-\-code 123456 \-\-img scan.png
lexiren \-\-code 123456 \-\-img scan.png \-\-output out \-\-debug
lexiren \-\-code 123456 \-\-img\-dir photos \-\-output\-dir out \-\-merge
lexiren \-\-generate\-completion\-script bash
.fi
)";
  return page;
}

}  // namespace lexiren
