// Books written by real tools (pandoc, Sphinx, calibre) and the EPUBs a
// Debian package ships, converted by the program and checked against an
// independent reading of each book (tests/support/check_book.py, with
// Python's zipfile and lxml): every spine item's words in spine order,
// links between the book's files landing in their target files, the
// bookmarks equal to the table of contents and landing in their files,
// one image record per distinct JPEG, GIF or BMP image shown.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/document_reader.h"
#include "tests/support/files.h"
#include "tests/support/prerequisites.h"
#include "tests/support/temp_folder.h"

namespace norvo::test {
namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// What the checker needs of a document, as JSON.
std::string facts(const ReadDocument& d) {
    std::string j = "{\"text\": " + jsonString(d.text) + ", \"images\": " + std::to_string(d.images.size());
    j += ", \"bookmarks\": [";
    for (size_t i = 0; i < d.documentBookmarks.size(); ++i)
        j += (i ? ", " : "") + std::string("{\"name\": ") + jsonString(d.documentBookmarks[i].name) +
             ", \"target\": " + std::to_string(d.documentBookmarks[i].target) + "}";
    j += "], \"links\": [";
    bool first = true;
    // Skipped external links mean the loop cannot use an index to place commas, so a flag records
    // whether an object has been written yet.
    for (const LinkSpan& l : d.mergedLinks()) {
        if (l.external()) continue;
        // The signed cast makes a target with its top bit set come out negative: 0xFFFFFFFF is
        // written as -1, not 4294967295.
        j += (first ? "" : ", ") + std::string("{\"text\": ") + jsonString(d.textAt(l.start, l.length)) +
             ", \"target\": " + std::to_string(static_cast<int32_t>(l.target)) + "}";
        first = false;
    }
    return j + "]}";
}

// The command goes through the shell, so redirections and && work. Callers put paths between
// single quotes, which keeps spaces intact but requires paths without a single quote in them. Zero
// means that the shell ran and the command succeeded.
int run(const std::string& command) { return std::system(command.c_str()); }

class RealBooks : public ::testing::Test {
protected:
    void SetUp() override {
        NORVO_REQUIRE(pythonHas("lxml"), "python3-lxml");
        ASSERT_TRUE(folder.ok());
    }

    // Converts the book with images and checks it; the checker's report
    // goes to the test's output.
    void convertAndCheck(const std::string& book) {
        // The ASSERT macros below return from this helper only, not from the test that called it.
        // In a loop over books, a failed conversion therefore still lets the next book be tried.
        SCOPED_TRACE(book);
        const std::string pdb = folder / "out.pdb";
        const std::string err = folder / "stderr.txt";
        // The time limit turns a hung conversion into a nonzero status. Standard error is kept in
        // a file because it is shown later if the checker finds a difference.
        ASSERT_EQ(
            run("timeout 120 " NORVO_CLI " -y -Idef '" + book + "' '" + pdb + "' >/dev/null 2>'" + err + "'"),
            0);
        const ReadDocument d = readDocument(readFile(pdb));
        ASSERT_EQ(d.error, "");
        // An almost empty document would leave little to compare, so a minimum amount of text is
        // required before the checker's verdict counts.
        EXPECT_GT(d.text.size(), 100u);
        writeFile(folder / "facts.json", facts(d));
        const std::string report = folder / "report.txt";
        // The checker gets the book and the facts file as its two arguments. Both of its output
        // streams go to the report, so a Python traceback appears there as well.
        const int checked = run("/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/support/check_book.py '" + book +
                                "' '" + (folder / "facts.json") + "' >'" + report + "' 2>&1");
        std::printf("%s: %s", book.c_str(), readFile(report).c_str());
        EXPECT_EQ(checked, 0) << readFile(report) << readFile(err);
    }

    // Two small figures the image pipeline reads, and one it does not yet.
    void writeFigures(const std::string& dir) {
        // The && chain stops at the first image that cannot be made, so status 0 means all three
        // commands succeeded. The folder must exist already, and the books below refer to these
        // exact file names.
        ASSERT_EQ(run("convert -size 60x40 gradient:black-white '" + dir +
                      "/fig1.gif' && "
                      "convert -size 50x30 plasma:fractal -seed 3 '" +
                      dir +
                      "/fig2.jpg' && "
                      "convert -size 20x20 xc:gray '" +
                      dir + "/fig3.png'"),
                  0);
    }

    // GoogleTest builds a new fixture object for each test, so fixed names such as out.pdb do not
    // clash between tests. Within one test, a second conversion overwrites the files of the first.
    TempFolder folder{"books"};
};

// The front matter starts right after the opening parenthesis because it has to be at the top of
// the text. The links run both forwards and backwards between chapters: #closing-chapter is set
// explicitly on its heading, while #opening-chapter relies on the identifier pandoc derives from
// the heading text.
const char* const kMarkdown = R"(---
title: A Book of Tests
author: The Tests
---

# Opening Chapter

Opening paragraph words.[^first] The [later chapter](#closing-chapter) follows.

![Gradient figure](fig1.gif)

| Column alpha | Column beta |
|--------------|-------------|
| cellone      | celltwo     |

## Opening Section

Section words under the opening.

# Middle Chapter

Middle paragraph words with a picture.

![Plasma figure](fig2.jpg)

![Grey figure](fig3.png)

# Closing Chapter {#closing-chapter}

Closing paragraph words.[^second] Back to the [opening](#opening-chapter).

[^first]: Footnote number first.
[^second]: Footnote number second.
)";

TEST_F(RealBooks, PandocEpub3WithChaptersNotesATableAndImages) {
    NORVO_REQUIRE(commandSucceeds("pandoc --version"), "pandoc");
    NORVO_REQUIRE(commandSucceeds("convert -version"), "imagemagick");
    writeFigures(folder.path());
    writeFile(folder / "book.md", kMarkdown);
    // Pandoc runs inside the folder so that the relative image names resolve. Splitting at level 1
    // puts the three chapters in separate files, which turns the links between them into links
    // across files; Opening Section stays in the first chapter's file.
    ASSERT_EQ(
        run("cd '" + folder.path() + "' && pandoc book.md --epub-chapter-level=1 -t epub3 -o book.epub"), 0);
    convertAndCheck(folder / "book.epub");
}

TEST_F(RealBooks, SphinxEpubBuilder) {
    NORVO_REQUIRE(commandSucceeds("sphinx-build --version"), "python3-sphinx");
    NORVO_REQUIRE(commandSucceeds("convert -version"), "imagemagick");
    const std::string src = folder / "src";
    ASSERT_EQ(run("mkdir -p '" + src + "'"), 0);
    writeFigures(src);
    // Sphinx names the EPUB after the project with the space removed, so changing this name also
    // changes the path converted at the end of the test.
    writeFile(src + "/conf.py",
              "project = 'Sample Manual'\nauthor = 'Tests'\nversion = release = '1.0'\n"
              "epub_show_urls = 'no'\n");
    writeFile(
        src + "/index.rst",
        "Sample Manual\n=============\n\nWelcome paragraph words.\n\n.. toctree::\n\n   usage\n   details\n");
    // The label before the heading is what :ref: in the other page points to. Sphinx uses the
    // heading as the link's text, so the link here reads "Details Chapter".
    writeFile(src + "/usage.rst",
              ".. _usage:\n\nUsage Chapter\n=============\n\nUsage paragraph words; see :ref:`details`.\n\n"
              ".. figure:: fig1.gif\n\n   Gradient caption words.\n\nUsage Section\n-------------\n\n"
              "Section paragraph words.\n");
    writeFile(src + "/details.rst",
              ".. _details:\n\nDetails Chapter\n===============\n\nDetails paragraph words; back to "
              ":ref:`usage`.\n\n"
              ".. image:: fig2.jpg\n\n.. image:: fig3.png\n");
    ASSERT_EQ(run("sphinx-build -q -b epub '" + src + "' '" + (folder / "out") + "' >/dev/null 2>&1"), 0);
    convertAndCheck(folder / "out/SampleManual.epub");
}

TEST_F(RealBooks, CalibreEpub2WithNcx) {
    NORVO_REQUIRE(commandSucceeds("ebook-convert --version"), "calibre");
    NORVO_REQUIRE(commandSucceeds("convert -version"), "imagemagick");
    writeFigures(folder.path());
    // Only the GIF and the JPEG are shown in this page; fig3.png is written beside them but not
    // used.
    writeFile(folder / "book.html",
              "<html><head><title>Calibre Made Book</title></head><body>"
              "<h1>Northern Chapter</h1><p>Northern words <a href=\"#south\">southern</a>.</p>"
              "<img src=\"fig1.gif\" alt=\"g\"/>"
              "<h1 id=\"south\">Southern Chapter</h1><p>Southern words and a picture.</p>"
              "<img src=\"fig2.jpg\" alt=\"p\"/><h1>Western Chapter</h1><p>Western closing words.</p>"
              "</body></html>");
    // Setting HOME to the current folder keeps calibre's settings inside the temporary folder, and
    // the offscreen platform lets it run without a display. Without a default cover, the book has
    // no generated picture beyond the two figures.
    ASSERT_EQ(run("cd '" + folder.path() +
                  "' && HOME=. QT_QPA_PLATFORM=offscreen timeout 300 ebook-convert book.html book.epub "
                  "--epub-version 2 --no-default-epub-cover >/dev/null 2>&1"),
              0);
    convertAndCheck(folder / "book.epub");
}

// Calibre's quick start guides, as Debian ships them, store "mimetype"
// after other entries: such a ZIP is no book by the detection rule and is
// refused. The same entries repacked with "mimetype" first convert.
TEST_F(RealBooks, EpubsADebianPackageShips) {
    const std::vector<std::string> books = {"/usr/share/calibre/quick_start/eng.epub",
                                            "/usr/share/calibre/quick_start/fra.epub"};
    NORVO_REQUIRE(!readFile(books[0]).empty(), "calibre (its quick start guides)");
    for (const std::string& book : books) {
        const std::string err = folder / "refused.txt";
        // A refused file still gives exit status 0, so only the message shows the refusal. Both
        // output streams are captured to find it.
        ASSERT_EQ(run(NORVO_CLI " -y '" + book + "' '" + (folder / "x.pdb") + "' >'" + err + "' 2>&1"), 0);
        EXPECT_NE(readFile(err).find("Source file is not a supported type"), std::string::npos);
        const std::string repacked = folder / "repacked.epub";
        // The script stands in double quotes for the shell and therefore uses only single quotes
        // itself. It writes "mimetype" first and uncompressed, then copies the other entries in
        // their old order, leaving out the original "mimetype" so that it is not stored twice.
        ASSERT_EQ(
            run("/usr/bin/python3 -c \"import sys, zipfile\n"
                "src = zipfile.ZipFile(sys.argv[1])\n"
                "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as out:\n"
                "    out.writestr(zipfile.ZipInfo('mimetype'), src.read('mimetype'), zipfile.ZIP_STORED)\n"
                "    [out.writestr(i, src.read(i)) for i in src.infolist() if i.filename != 'mimetype']\n"
                "\" '" +
                book + "' '" + repacked + "'"),
            0);
        convertAndCheck(repacked);
    }
}

}  // namespace
}  // namespace norvo::test
