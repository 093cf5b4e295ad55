// Both sides of what leaves, generated from a seed over accounts whose login, real name and home
// folder are ordinary words (in several scripts): what the user, the project and the model wrote
// comes through every door unchanged, an echo of it in a tool's error too, and what the machine
// says about its files and the system keeps none of the account's names or folders.
#include <gtest/gtest.h>

#include <random>

#include "agent/path_scrub.h"

namespace rk::agent {
namespace {

struct Account {
  std::string login;
  std::string name;
  std::string home;  // the home folder's own name, below /home
};

const std::vector<Account> ACCOUNTS = {
    {"will", "Rose", "june"},         {"max", "Max Ortega", "mark"}, {"mark", "Mark Lee", "rose"},
    {"ana", "Ana Mar\u00eda", "li"},  {"li", "\u674e\u5a1c", "ana"}, {"june", "June Rose", "will"},
    {"\u674e\u5a1c", "Li Na", "max"}, {"rose", "Will", "june rose"},
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

// {L}, {N} and {H} written as the account's login, real name and home folder's name.
std::string filled(std::string text, const Account& a, const std::string& login,
                   const std::string& name) {
  return replaced(replaced(replaced(std::move(text), "{L}", login), "{N}", name), "{H}", a.home);
}

std::string cased(const std::string& text, unsigned how) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (how == 1 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    if (how == 2 && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    if (how == 3 && i == 0 && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// What the user typed, the project holds and the model said or was given to use again.
const std::vector<std::string> AUTHORED = {
    "Will you put my name, {N}, in the title and set the music to max? Use {L}_final.mp4 from "
    "the {H} folder.",
    "{N} & {L} \u2014 {H} 2026",
    "I {L} love you, {N}. See you in {H}, mark my words",
    "{H} {N} wedding",
    "{H}_{N}_wedding_0bca8d",
    "{L}_final.mp4",
    "{H} {N}.mp4",
    "I will put {N} and {L} in the title. {L}_final.mp4 is in.",
    "<li>item</li> Li-ion battery, max_frames must be 1..12, mark_in and mark_out",
    "Will it rain in June? Rose gold, {N}!",
};

// What the machine says, and what of it may reach the model.
const std::vector<std::pair<std::string, std::string>> MACHINE = {
    {"cannot read /home/{H}/a.mp4 (owner {N}, user {L})",
     "cannot read a.mp4 (owner [user], user [user])"},
    {"{L}: permission denied", "[user]: permission denied"},
    {"Permission denied for {N} on /media/{L}/USB disk/Clientes/b.mov",
     "Permission denied for [user] on b.mov"},
    {"artist          : {N}\nupstream could not read /home/{H}/x.png",
     "artist          : [user]\nupstream could not read x.png"},
    {"{\"detail\": \"could not read \\/home\\/{H}\\/Pictures\\/x.png for {N}\"}",
     "{\"detail\": \"could not read x.png for [user]\"}"},
    {"process of {L} (uid 1000) ended: /home/{H}/.cache/reelkite/run.log",
     "process of [user] (uid 1000) ended: run.log"},
};

PrivateStrings knownOf(const Account& a) {
  return privateStringsFrom({"/home/" + a.home}, {a.login, a.name});
}

TEST(WhatLeaves, AuthoredTextReachesTheModelAsWrittenThroughEveryDoor) {
  std::mt19937 rng(20261219);
  for (int n = 0; n < 400; ++n) {
    const Account& a = ACCOUNTS[rng() % ACCOUNTS.size()];
    const PrivateStrings known = knownOf(a);
    const std::string login = cased(a.login, rng() % 4);
    const std::string name = cased(a.name, rng() % 4);
    const std::string text = filled(AUTHORED[rng() % AUTHORED.size()], a, login, name);
    const std::string row = "row " + std::to_string(n) + ": " + text;
    // Each round: the user's message, the history and the project's settings.
    const Json round = {{"user_text", text},
                        {"transcript", {{{"kind", "text"}, {"text", text}}}},
                        {"project", {{"style_body", text}}}};
    EXPECT_EQ(scrubConversationIn(round, known), round) << row;
    // A tool's report of the project: names, ids, file names, text clips and captions.
    const Json report = {{"ok", true},
                         {"name", text},
                         {"project_id", text},
                         {"filename", text},
                         {"clips", {{{"text", text}}}},
                         {"captions", {text}}};
    EXPECT_EQ(scrubAbsolutePaths(report, known), report) << row;
    // An echo of what the model wrote into the call, in the machine's error.
    const Json echo = {{"ok", false}, {"error", "media not found: " + text}};
    EXPECT_EQ(scrubAbsolutePaths(echo, known, {{"media_ref", text}}), echo) << row;
    // A file the program wrote, named after the project, and a failure naming it by its path.
    const std::string file =
        filled(rng() % 2 ? "{H} {N} wedding.mp4" : "{L}_final.mp4", a, login, name);
    const std::string path = "/home/" + a.home + "/Videos/" + file;
    const Json saved = {{"ok", true}, {"saved_to", path}, {"warnings", {path + ": disk full"}}};
    const Json shown = scrubAbsolutePaths(saved, known);
    EXPECT_EQ(shown["saved_to"], file) << row;
    EXPECT_EQ(shown["warnings"][0], file + ": disk full") << row;
    // The same file named, quoted or listed in brackets, by the program's own warning or refusal,
    // not by the model.
    const std::vector<std::pair<std::string, std::string>> quotes = {
        {"'", "'"}, {"\"", "\""}, {"\u201c", "\u201d"}, {"\u00ab", "\u00bb"}, {"`", "`"}};
    const auto& [open, close] = quotes[rng() % quotes.size()];
    const Json named = {
        {"ok", false},
        {"warnings",
         {"audio clip c3: " + open + file + close + " has no audio stream \u2014 not rendered"}},
        {"errors", {open + file + close + " can't be used as media"}},
        {"reason", "2 media files are offline (" + file + ", " + file +
                       "). Relink them in the library, then export again."}};
    EXPECT_EQ(scrubAbsolutePaths(named, known), named) << row;
  }
}

TEST(WhatLeaves, TheMachinesTextKeepsNoneOfTheAccountsNamesOrFolders) {
  std::mt19937 rng(20261220);
  for (int n = 0; n < 400; ++n) {
    const Account& a = ACCOUNTS[rng() % ACCOUNTS.size()];
    const PrivateStrings known = knownOf(a);
    const auto& [in, want] = MACHINE[rng() % MACHINE.size()];
    const std::string text = filled(in, a, cased(a.login, rng() % 4), cased(a.name, rng() % 4));
    const std::string row = "row " + std::to_string(n) + ": " + text;
    const std::string out = scrubMachineText(text, known);
    EXPECT_EQ(out, want) << row;
    EXPECT_EQ(scrubMachineText(out, known), out) << row;
    // The same text in a tool's error, and the authored side of the same result untouched.
    const Json result = scrubAbsolutePaths({{"ok", false}, {"error", text}, {"hint", text}}, known);
    EXPECT_EQ(result["error"], want) << row;
    EXPECT_EQ(result["hint"], scrubPathsInText(text, known)) << row;
  }
}

}  // namespace
}  // namespace rk::agent
