// Viewed pages in a real browser (Debian's chromium, headless): a script
// added to the page checks that every internal link's target exists and
// every image has decoded, and a screenshot of a page with formatting, a
// list, a rule and an image is not blank. Skipped when chromium is missing,
// except under CI=true, where that is a failure.

#include <unistd.h>

#include <string>

#include "tests/viewer/viewer_fixture.h"

namespace norvo::test {
namespace {

// Loads the viewer's pages in headless chromium and judges what the browser made of them, not the
// HTML text alone. Each test converts a source and renders it with convertAndView(); verdict()
// then adds kCheck to a copy of the page, loads that copy and picks the script's counts out of the
// dumped DOM. One test does this for installed manuals, the other also takes a screenshot and
// checks figures that a Python script computes from it. Files go into the fixture's dir.
const char kChromium[] = "/usr/bin/chromium";

// Appended before </body>: the verdict is written into the page, which
// --dump-dom then shows.
const char kCheck[] =
    "<script>window.addEventListener('load',function(){"
    "var links=document.querySelectorAll('a[href]'),missing=0,internal=0,outside=0;"
    "links.forEach(function(a){var h=a.getAttribute('href');"
    "if(h.charAt(0)=='#'){internal++;if(!document.getElementById(h.slice(1)))missing++;}else outside++;});"
    "var imgs=document.images,broken=0;"
    "for(var i=0;i<imgs.length;i++)if(!imgs[i].complete||imgs[i].naturalWidth==0)broken++;"
    "var p=document.createElement('pre');p.id='verdict';"
    "p.textContent='internal='+internal+' missing='+missing+' outside='+outside+' images='+imgs.length+"
    "' broken='+broken;document.body.appendChild(p);});</script>";

class Browser : public ::testing::Test {
protected:
    // gtest does not run the test body after a fatal failure or a skip here, so the tests can take
    // chromium as present.
    void SetUp() override {
        if (access(kChromium, X_OK) != 0) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true")
                FAIL() << kChromium << " is missing under CI=true";
            GTEST_SKIP() << kChromium << " is not installed";
        }
    }

    std::string chromium(const std::string& args) {
        // A new directory for each start, profile1, profile2 and so on, keeps one run's state and
        // profile lock out of the next.
        const std::string profile = dir / ("profile" + std::to_string(++runs));
        // timeout ends a hung browser after 120 seconds with status 124, which the status check
        // below reports.
        std::string line =
            std::string("timeout 120 ") + kChromium +
            " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
            " --disable-component-update --disable-sync --user-data-dir=" +
            quoted(profile);
        // Chromium refuses to start as root with its sandbox on.
        if (geteuid() == 0) line += " --no-sandbox";
        const Command c = runCommand(line + " " + args);
        EXPECT_EQ(c.status, 0) << c.err;
        return c.out;
    }

    // The verdict of the check script on a copy of the page.
    std::string verdict(const std::string& page) {
        std::string html = readFile(page);
        const size_t body = html.rfind("</body>");
        EXPECT_NE(body, std::string::npos);
        html.insert(body, kCheck);
        const std::string checked = dir / "checked.html";
        writeFile(checked, html);
        const std::string dom =
            chromium("--virtual-time-budget=10000 --dump-dom " + quoted("file://" + checked));
        // The dump also holds the script's source, but there the id is set as p.id='verdict', so
        // this text matches only the element the script built.
        const size_t at = dom.find("<pre id=\"verdict\">");
        if (at == std::string::npos) return "no verdict";
        // 18 is the length of the opening tag. The result reads like internal=12 missing=0
        // outside=0 images=3 broken=0.
        return dom.substr(at + 18, dom.find("</pre>", at) - at - 18);
    }

    void convertAndView(const std::string& options, const std::string& source, const std::string& page) {
        const std::string doc = dir / "doc.pdb";
        ASSERT_EQ(
            runCommand(std::string(NORVO_CLI) + " -y " + options + " " + quoted(source) + " " + quoted(doc))
                .status,
            0);
        ASSERT_EQ(runCommand(std::string(NORVO_VIEW) + " " + quoted(doc) + " " + quoted(page)).status, 0);
    }

    TempDir dir;
    int runs = 0;
};

TEST_F(Browser, EveryInternalLinkHasItsTargetAndEveryImageDecodes) {
    const char* sites[][2] = {{"/usr/share/doc/sqlite3/lang.html", "-d1 -Idef -U"},
                              {"/usr/share/doc/git-doc/git.html", "-d1 -U"}};
    int checked = 0;
    for (const auto& site : sites) {
        if (readFile(site[0]).empty()) continue;
        SCOPED_TRACE(site[0]);
        const std::string page = dir / "site.html";
        convertAndView(site[1], site[0], page);
        const std::string v = verdict(page);
        ASSERT_NE(v, "no verdict");
        // The two fields are matched as one piece with their spaces, so a link that leads out of
        // the page fails just as a dangling one does.
        EXPECT_NE(v.find(" missing=0 outside=0 "), std::string::npos) << v;
        EXPECT_NE(v.find(" broken=0"), std::string::npos) << v;
        // A page with no internal links would pass the missing=0 check without testing anything.
        EXPECT_EQ(v.find("internal=0 "), std::string::npos) << v;
        std::printf("%s: %s\n", site[0], v.c_str());
        ++checked;
    }
    if (checked == 0) GTEST_SKIP() << "no HTML manual is installed";
}

TEST_F(Browser, AScreenshotOfFormattingAListARuleAndAnImageIsNotBlank) {
    writeFile(dir / "a.gif", readFile(NORVO_SOURCE_DIR "/fuzz/seeds/gif/own_runs_33_40.gif"));
    writeFile(dir / "page.htm",
              "<html><head><title>Shapes</title></head><body><h1>A heading</h1>"
              "<p><b>Bold</b>, <i>italic</i>, <u>underlined</u> and <tt>fixed</tt> words.</p>"
              "<ul><li>first item<li>second item</ul><ol><li>one<li>two</ol>"
              "<hr size=6 noshade><center><img src=\"a.gif\"></center><p>After the image.</p></body></html>");
    const std::string page = dir / "page.html";
    convertAndView("-Idef", dir / "page.htm", page);
    EXPECT_NE(verdict(page).find("images=1 broken=0"), std::string::npos);
    const std::string shot = dir / "shot.png";
    // Takes the page itself, not checked.html, so the verdict line is not part of the picture.
    chromium("--window-size=800,700 --screenshot=" + quoted(shot) + " " + quoted("file://" + page));
    const Command stats =
        runCommand("/usr/bin/python3 " NORVO_SOURCE_DIR "/tests/viewer/screenshot_stats.py " + quoted(shot));
    ASSERT_EQ(stats.status, 0) << stats.err;
    unsigned w = 0, h = 0, colours = 0;
    double dark = 0;
    ASSERT_EQ(std::sscanf(stats.out.c_str(), "%u %u %lf %u", &w, &h, &dark, &colours), 4) << stats.out;
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 700u);
    EXPECT_GT(dark, 0.01) << "almost nothing drawn";
    EXPECT_LT(dark, 0.5) << "mostly dark";
    EXPECT_GT(colours, 2u);
    // The value is a path to copy the screenshot to. Failed EXPECT checks above do not return, so
    // a rejected picture can be kept too.
    const char* keep = std::getenv("NORVO_KEEP_SCREENSHOT");
    if (keep != nullptr) writeFile(keep, readFile(shot));
}

}  // namespace
}  // namespace norvo::test
