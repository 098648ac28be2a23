// The scripts are built from fixed lines; the word lists are a map so that
// their entries come out sorted by command word and every run prints the
// same text.
#include "cli/completion/completion.h"

#include "cli/agent/agent_tools.h"
#include "cli/app/commands.h"
#include "cli/app/context.h"
#include "clients/clients.h"
#include "quorvane/base/text.h"

namespace quor::cli {

namespace {

// The command names in table order, joined by single spaces. The shells split this text back into
// words, so a name must not contain a space.
std::string commandList() {
  std::vector<std::string> names;
  for (const Command& c : commands()) names.emplace_back(c.name);
  return quorvane::join(names, " ");
}

// Maps a command word to the candidates offered after it, as one space-separated text. The four
// script builders paste these texts into shell code, bare in zsh and between single quotes in
// PowerShell, so an entry must stay free of quotes and other characters special to a shell. A
// command without an entry gets no words of its own: bash and zsh then offer file names, and the
// PowerShell block returns nothing.
std::map<std::string, std::string> wordLists() {
  const std::string all = commandList();
  return {
      {"proposals", "list show accept reject --status --json --diff --force --reason"},
      {"init", "--name --id-prefix --lang --from --agent --mcp --ci --force --dry-run"},
      {"compile", "--all -o --output"},
      {"check", "--json"},
      {"test", "--json"},
      {"derive",
       "--schema --pointer --id --entity --scope --version --title --tests --codes-from -o --check --propose"},
      {"analyze", "--format --include --exclude --max-files --derive -o"},
      {"evaluate", "--bundle --manifest --channel --conformance-operators"},
      {"manifest", "--bundle --manifest --channel -o"},
      {"completion", "bash zsh fish powershell"},
      {"mcp", "install --root --read-only --list-tools " + quorvane::join(clients::Names(), " ") +
                  " all --scope --print --file --command --name --force"},
      {"agent", "install --for " + quorvane::join(agentTools(), " ") + " all --print --force --dry-run"},
      {"help", all},
  };
}

// Emits one function and its registration. COMP_CWORD counts from 0 with the program itself at 0,
// so 1 is the command word; later positions are looked up by COMP_WORDS[1].
std::string bash(std::string_view program, const std::string& fn, const std::string& all,
                 const std::map<std::string, std::string>& lists) {
  std::string s;
  s += "# bash completion for " + std::string(program) + "\n";
  s += "_" + fn + "() {\n";
  s += "  local cur=${COMP_WORDS[COMP_CWORD]} cmd=${COMP_WORDS[1]}\n";
  s += "  if [ \"$COMP_CWORD\" -eq 1 ]; then\n";
  s += "    COMPREPLY=($(compgen -W " + quorvane::quote(all) + " -- \"$cur\")); return\n";
  s += "  fi\n";
  s += "  case \"$cmd\" in\n";
  for (const auto& [word, words] : lists) {
    s += "    " + word + ") COMPREPLY=($(compgen -W " + quorvane::quote(words) + " -- \"$cur\")) ;;\n";
  }
  s += "  esac\n";
  // File names are a fallback here, offered only when no listed word fits what was typed, so an
  // option such as -o can still be followed by a path.
  s += "  [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- \"$cur\"))\n";
  s += "}\n";
  s += "complete -o default -F _" + fn + " " + std::string(program) + "\n";
  return s;
}

// zsh counts words from 1, so CURRENT == 2 is the command word, the position bash calls 1. Unlike
// the bash script, this one offers files along with the listed words, not just when none fits.
std::string zsh(std::string_view program, const std::string& fn, const std::string& all,
                const std::map<std::string, std::string>& lists) {
  std::string s;
  // zsh's completion system looks for this tag on the first line of a file it autoloads, so
  // nothing may be written before it. The compdef call at the end registers the function when the
  // script is sourced instead.
  s += "#compdef " + std::string(program) + "\n";
  s += "_" + fn + "() {\n";
  s += "  if (( CURRENT == 2 )); then\n";
  s += "    compadd -- " + all + "\n";
  s += "    return\n";
  s += "  fi\n";
  s += "  case $words[2] in\n";
  for (const auto& [word, words] : lists) s += "    " + word + ") compadd -- " + words + "; _files ;;\n";
  s += "    *) _files ;;\n";
  s += "  esac\n";
  s += "}\n";
  s += "compdef _" + fn + " " + std::string(program) + "\n";
  return s;
}

// No function is needed: each line is a separate rule with a condition. The first applies until a
// command word is present, and its -f keeps file names out; the rules per command omit -f, so
// paths remain available there.
std::string fish(std::string_view program, const std::string& all, const std::map<std::string, std::string>& lists) {
  const std::string p(program);
  std::string s;
  s += "# fish completion for " + p + "\n";
  s += "complete -c " + p + " -n __fish_use_subcommand -f -a " + quorvane::quote(all) + "\n";
  for (const auto& [word, words] : lists) {
    s += "complete -c " + p + " -n '__fish_seen_subcommand_from " + word + "' -a " + quorvane::quote(words) + "\n";
  }
  return s;
}

// Registers the completer for the name with and without .exe, and keeps the word lists in a
// hashtable keyed by command word.
std::string powershell(std::string_view program, const std::string& all,
                       const std::map<std::string, std::string>& lists) {
  const std::string p(program);
  std::string s;
  s += "# PowerShell completion for " + p + "\n";
  s += "Register-ArgumentCompleter -Native -CommandName '" + p + "','" + p + ".exe' -ScriptBlock {\n";
  s += "  param($wordToComplete, $commandAst, $cursorPosition)\n";
  s += "  $words = $commandAst.CommandElements | ForEach-Object { $_.ToString() }\n";
  s += "  $subs = @{\n";
  for (const auto& [word, words] : lists) s += "    '" + word + "' = '" + words + "'\n";
  s += "  }\n";
  // The word count includes the program, and an empty word being started is not counted. "quor"
  // plus a space gives 1 and "quor che" gives 2, so both complete the command; "quor check" plus a
  // space also gives 2, but with an empty word to complete, and moves on to the list for check.
  s += "  if ($words.Count -le 2 -and -not ($words.Count -eq 2 -and $wordToComplete -eq '')) { $candidates = '" + all +
       "' } elseif ($subs.ContainsKey($words[1])) { $candidates = $subs[$words[1]] } else { return }\n";
  s += "  $candidates.Split(' ') | Where-Object { $_ -like \"$wordToComplete*\" } | ForEach-Object { "
       "[System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }\n";
  s += "}\n";
  return s;
}

}  // namespace

// The shell name is not checked here: whatever is not bash, zsh or fish gets the PowerShell
// script, so callers must pass one of the four names.
std::string completionScript(std::string_view shell, std::string_view program) {
  std::string fn(program);
  // Only the function name is changed: a program called my-tool gets the function _my_tool but is
  // still registered as my-tool.
  for (char& c : fn) {
    if (c == '-') c = '_';
  }
  const std::string all = commandList();
  const auto lists = wordLists();
  if (shell == "bash") return bash(program, fn, all, lists);
  if (shell == "zsh") return zsh(program, fn, all, lists);
  if (shell == "fish") return fish(program, all, lists);
  return powershell(program, all, lists);
}

int completionCommand(Cli& cli, const std::vector<std::string>& words) {
  // This check has to come first, since completionScript would answer an unknown shell name with
  // the PowerShell script.
  if (words.size() != 1 ||
      (words[0] != "bash" && words[0] != "zsh" && words[0] != "fish" && words[0] != "powershell")) {
    cli.usage("completion");
    return 2;
  }
  return cli.printText(completionScript(words[0], cli.program));
}

}  // namespace quor::cli
