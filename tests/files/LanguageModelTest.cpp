/*
 * Pins how text becomes a graph of word states with counted transitions, and how lookups in that
 * graph behave. ParseLanguageModel or an engine load builds a model, Dump turns it into one line
 * of text, and that line is compared with a literal or with the dump taken before a failed load.
 * The linear scans are the reference that the model's own lookups must match, by pointer, on a
 * random corpus. Dump also checks each state's total, so calling it is a test in itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "engine/AslEngine.h"
#include "files/LanguageModel.h"
#include "support/TestSupport.h"

namespace {

// "word(outCount)[to:count ...]" per state, in list order.
std::string Dump(const CLanguageModel& model) {
    std::ostringstream out;
    for (const auto& state : model.States()) {
        if (out.tellp() > 0) {
            out << ' ';
        }
        out << state->word << '(' << state->outCount << ")[";
        // Whole counts this small add up exactly in a float, so the sum can be compared with
        // outCount by equality.
        float sum = 0;
        for (std::size_t i = 0; i < state->transitions.size(); ++i) {
            const CLanguageTransition& t = *state->transitions[i];
            out << (i > 0 ? " " : "") << t.to->word << ':' << t.count;
            // A transition has to point back at the very state object that lists it, not at one
            // with an equal word.
            EXPECT_EQ(t.from, state.get());
            sum += t.count;
        }
        EXPECT_EQ(sum, state->outCount) << state->word;
        out << ']';
    }
    return out.str();
}

// Folds A to Z alone and compares other bytes as they are, so the two bytes of é must match
// exactly. The size test comes first because the loop indexes b with a's length.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The plain lookups: linear scans in list order.
const CLanguageState* LinearFindState(const CLanguageModel& model, const std::string& word) {
    for (const auto& state : model.States()) {
        if (SameIgnoringCase(state->word, word)) {
            return state.get();
        }
    }
    return nullptr;
}

// Searches p's own list and compares words, not state addresses, so p and s may belong to
// different models. Neither may be null.
const CLanguageTransition* LinearFindTransition(const CLanguageState* p, const CLanguageState* s) {
    for (const auto& t : p->transitions) {
        if (SameIgnoringCase(t->from->word, p->word) && SameIgnoringCase(t->to->word, s->word)) {
            return t.get();
        }
    }
    return nullptr;
}

// A line end, LF or CR LF, closes a sentence with a step to endp if it comes right after a word:
// "a b\n" gives b(1)[endp:1], while in "a \nb\n" the blank keeps the sentence open and a leads to
// b. Words that differ in case share the state of the first spelling, so "A a\n" gives A a
// transition to itself.
TEST(LanguageModelTest, GrammarBuildsTheCountsOfTheFile) {
    const std::string w255(255, 'w');
    struct Case {
        const char* what;
        std::string text;
        std::string model;
    } const cases[] = {
        {"empty file", "", "startp(0)[]"},
        {"a b with line end", "a b\n", "startp(1)[a:1] a(1)[b:1] b(1)[endp:1] endp(0)[]"},
        {"a b without line end", "a b", "startp(1)[a:1] a(1)[b:1] b(0)[]"},
        {"A then a", "A a\n", "startp(1)[A:1] A(2)[A:1 endp:1] endp(0)[]"},
        {"two lines sharing a start", "a b\na c\n",
         "startp(2)[a:2] a(2)[b:1 c:1] b(1)[endp:1] endp(0)[] c(1)[endp:1]"},
        {"blank after the last word", "a \nb\n", "startp(1)[a:1] a(1)[b:1] b(1)[endp:1] endp(0)[]"},
        {"ENDP in capitals is the end state", "a ENDP b\n",
         "startp(1)[a:1] a(1)[ENDP:1] ENDP(1)[b:1] b(1)[ENDP:1]"},
        {"startp inside a line", "x startp\n", "startp(2)[x:1 endp:1] x(1)[startp:1] endp(0)[]"},
        {"CR LF ends a line", "a b\r\na c\r\n",
         "startp(2)[a:2] a(2)[b:1 c:1] b(1)[endp:1] endp(0)[] c(1)[endp:1]"},
        {"blank before CR LF", "a \r\nb\r\n", "startp(1)[a:1] a(1)[b:1] b(1)[endp:1] endp(0)[]"},
        {"a lone CR is white space", "a\rb\n", "startp(1)[a:1] a(1)[b:1] b(1)[endp:1] endp(0)[]"},
        {"CR CR LF does not close", "a\r\r\nb\n",
         "startp(1)[a:1] a(1)[b:1] b(1)[endp:1] endp(0)[]"},
        {"leading white space and blank lines", "\n\n  a\n\t\n \v\f b\tc\n",
         "startp(2)[a:1 b:1] a(1)[endp:1] endp(0)[] b(1)[c:1] c(1)[endp:1]"},
        {"trailing blank line", "a\n\n", "startp(1)[a:1] a(1)[endp:1] endp(0)[]"},
        {"unclosed line across blank lines", "a\t\n\n\nb\n",
         "startp(1)[a:1] a(1)[b:1] b(1)[endp:1] endp(0)[]"},
        {"word of 255 characters", w255 + "\n",
         "startp(1)[" + w255 + ":1] " + w255 + "(1)[endp:1] endp(0)[]"},
        {"case variants count together", "Go go\nGO\n",
         "startp(2)[Go:2] Go(3)[Go:1 endp:2] endp(0)[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CLanguageModel model;
        std::string reason;
        ASSERT_TRUE(ParseLanguageModel(c.text, model, reason)) << reason;
        EXPECT_EQ(Dump(model), c.model);
    }
}

class LanguageModelFileTest : public ::testing::Test {
  protected:
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = (dir.Path() / name).string();
        WriteFile(path, text);
        return path;
    }
    CTempDir dir;
};

TEST_F(LanguageModelFileTest, SecondLoadDiscardsTheFirst) {
    CAslEngine engine;
    std::string error;
    ASSERT_TRUE(engine.LoadLanguageModel(Write("one.lm", "a b\nc\n"), &error)) << error;
    ASSERT_TRUE(engine.LoadLanguageModel(Write("two.lm", "x\n"), &error)) << error;
    EXPECT_EQ(Dump(engine.languageModel), "startp(1)[x:1] x(1)[endp:1] endp(0)[]");
    // The lookup must forget the old words too, not just the list that Dump walks.
    EXPECT_EQ(engine.languageModel.FindState("a"), nullptr);
}

TEST_F(LanguageModelFileTest, RejectedFilesKeepTheModelLoadedBefore) {
    const std::string path256 = Write("long.lm", "a b\nc d\ne " + std::string(256, 'x') + " f\n");
    // No line end follows, so the limit has to hold for a word that ends with the file.
    const std::string path300 = Write("longer.lm", std::string(300, 'y'));
    const std::string missing = (dir.Path() / "missing.lm").string();
    // Linux lets a folder be opened for reading and fails at the read, yet the same "Cannot open"
    // wording is expected.
    const std::string folder = dir.MakeDir("folder.lm");
    struct Case {
        std::string path;
        std::string error;
    } const cases[] = {
        {path256, path256 + ", line 3: a word has more than 255 characters"},
        {path300, path300 + ", line 1: a word has more than 255 characters"},
        {missing, "Cannot open " + missing + ": No such file or directory"},
        {folder, "Cannot open " + folder + ": Is a directory"},
    };
    CAslEngine engine;
    std::string error;
    ASSERT_TRUE(engine.LoadLanguageModel(Write("good.lm", "hello there\n"), &error)) << error;
    const std::string before = Dump(engine.languageModel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(engine.LoadLanguageModel(c.path, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Dump(engine.languageModel), before);
    }
}

TEST(LanguageModelTest, IndexedLookupsEqualTheLinearScans) {
    // A corpus with many case variants of a few hundred words.
    std::mt19937 random(7);
    std::vector<std::string> words;
    for (int i = 0; i < 300; ++i) {
        // Multiples of 7 get a trailing x: the list has w28x and w29, but no w28.
        words.push_back("w" + std::to_string(i) + (i % 7 == 0 ? "x" : ""));
    }
    auto variant = [&random](std::string word) {
        for (char& c : word) {
            if (c >= 'a' && c <= 'z' && random() % 2 == 0) {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return word;
    };
    std::string text;
    for (int line = 0; line < 3000; ++line) {
        const int length = 1 + static_cast<int>(random() % 8);
        for (int k = 0; k < length; ++k) {
            text += variant(words[random() % words.size()]);
            // About one line in five ends in a blank before the line end, which keeps its sentence
            // open into the next line.
            text += k + 1 < length ? " " : (random() % 5 == 0 ? " \n" : "\n");
        }
        if (random() % 50 == 0) {
            text += variant("ENDP") + " " + variant("startp") + "\n";
        }
    }
    CLanguageModel model;
    std::string reason;
    ASSERT_TRUE(ParseLanguageModel(text, model, reason)) << reason;
    // Another model's states stand for states that are not in the list.
    CLanguageModel other;
    // When p comes from this second model, FindTransition must still return p's own transition,
    // because the linear scan reads p's list.
    ASSERT_TRUE(ParseLanguageModel("W1 w2 zzz\nW3 w1\n", other, reason)) << reason;

    std::vector<std::string> probes = {"", "zzz", "W1", "w1", "ENDP", "Startp", "w29", "w30"};
    for (int i = 0; i < 400; ++i) {
        probes.push_back(variant(words[random() % words.size()]));
    }
    for (const std::string& probe : probes) {
        EXPECT_EQ(model.FindState(probe), LinearFindState(model, probe)) << probe;
    }
    std::vector<const CLanguageState*> targets;
    for (const auto& s : model.States()) {
        targets.push_back(s.get());
    }
    for (const auto& s : other.States()) {
        targets.push_back(s.get());
    }
    std::size_t found = 0;
    for (const CLanguageState* p : targets) {
        for (const CLanguageState* s : targets) {
            const CLanguageTransition* want = LinearFindTransition(p, s);
            // Stops at the first mismatch, since a broken lookup could otherwise report tens of
            // thousands of pairs.
            ASSERT_EQ(model.FindTransition(p, s), want) << p->word << " -> " << s->word;
            found += want != nullptr;
        }
    }
    // Guards against agreement on nullptr alone.
    EXPECT_GT(found, 1000u);
    Dump(model);  // checks outCount against the transitions

    // A new word goes to the end; a case variant of a known one does not.
    const std::size_t size = model.States().size();
    // The size was taken before this call, so finding size + 1 after NewWord also proves that W5
    // added nothing.
    EXPECT_EQ(model.FindOrAddState("W5"), LinearFindState(model, "w5"));
    CLanguageState* added = model.FindOrAddState("NewWord");
    ASSERT_EQ(model.States().size(), size + 1);
    EXPECT_EQ(model.States().back().get(), added);
    EXPECT_EQ(model.FindState("newword"), added);
}

}  // namespace
