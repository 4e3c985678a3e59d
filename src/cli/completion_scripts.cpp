/*
 * Turns three shell script templates into completion scripts for a given program. The public
 * functions pick a template and pass it through one substitution step, which fills in the program
 * name, an identifier made from it and the request command. All three scripts work alike: they run
 * the program with the words typed so far, take the last output line as the directive, and turn
 * the lines before it into candidates in the way their shell expects.
 */
#include "cli/completion_scripts.hpp"

#include <cctype>

namespace orvane::cli {
namespace {

// Placeholders in the templates below: @PROGRAM@ the program's name, @ID@ the
// name made into a shell identifier, @REQUEST@ the completion request command.
std::string fill(std::string_view script, std::string_view program, Descriptions descriptions) {
  std::string id;
  // "my-tool" becomes "my_tool". The cast is needed because std::isalnum is undefined for negative
  // char values other than EOF.
  for (const char c : program) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // These spellings must stay equal to kCompleteRequestName and kCompleteNoDescRequestName, or the
  // scripts would call a command that does not exist.
  const std::string request = descriptions == Descriptions::shown ? "__complete" : "__completeNoDesc";
  std::string out;
  std::size_t pos = 0;
  // A single pass from one "@" to the next; inserted text is not scanned again, and each branch
  // moves pos forward or ends the loop.
  while (pos < script.size()) {
    const auto at = script.find('@', pos);
    if (at == std::string_view::npos) {
      out += script.substr(pos);
      break;
    }
    out += script.substr(pos, at - pos);
    const std::string_view rest = script.substr(at);
    if (rest.starts_with("@PROGRAM@")) {
      out += program;
      // The step is the placeholder's length: 9 for "@PROGRAM@" and "@REQUEST@", 4 for "@ID@".
      pos = at + 9;
    } else if (rest.starts_with("@ID@")) {
      out += id;
      pos = at + 4;
    } else if (rest.starts_with("@REQUEST@")) {
      out += request;
      pos = at + 9;
    } else {
      // Shell code is full of its own "@" signs, as in "${words[@]}", so one that starts no
      // placeholder is copied as it is.
      out += '@';
      pos = at + 1;
    }
  }
  return out;
}

// The BASH delimiter is needed because the script itself contains a parenthesis followed by a
// quote. A blank before the cursor adds an empty word, so the program knows a new word begins. The
// file filters (8 and 16) return early; the other bits only adjust compopt. With ":" as a word
// break, "a:b" completed to "a:bc" must yield "bc", since bash replaces just the part after the
// colon. Descriptions go in only when bash lists alternatives, cut to fit: at 80 columns, 75
// characters plus "...)" make 79.
constexpr std::string_view kBash =
    R"BASH(# bash completion for @PROGRAM@                              -*- shell-script -*-
# Load it with:  source <(@PROGRAM@ completion bash)

__@ID@_complete() {
    local line=${COMP_LINE:0:COMP_POINT} words=() cur match out last directive
    # Split the line before the cursor at blanks only, so that "--flag=value" and
    # "a:b" stay single words for the program.
    read -r -a words <<< "$line"
    if [[ -z $line || $line == *[[:blank:]] ]]; then
        words+=("")
    fi
    ((${#words[@]} > 1)) || return 0
    cur=${words[${#words[@]}-1]}
    local program=${words[0]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}

    out=$("$program" @REQUEST@ "${words[@]:1}" 2>/dev/null) || return 0
    last=${out##*$'\n'}
    [[ $last =~ ^:([0-9]+)$ ]] || return 0
    directive=${BASH_REMATCH[1]}
    if [[ $out == *$'\n'* ]]; then out=${out%$'\n'*}; else out=""; fi
    (( directive & 1 )) && return 0

    local -a candidates=()
    [[ -n $out ]] && mapfile -t candidates <<< "$out"
    COMPREPLY=()

    if (( directive & 8 )); then
        # Only files with one of the given extensions (and directories to walk into).
        compopt -o filenames 2>/dev/null
        local file ext
        while IFS= read -r file; do
            if [[ -d $file ]]; then COMPREPLY+=("$file"); continue; fi
            for ext in "${candidates[@]}"; do
                if [[ $file == *."${ext%%$'\t'*}" ]]; then COMPREPLY+=("$file"); break; fi
            done
        done < <(compgen -f -- "$cur")
        return 0
    fi
    if (( directive & 16 )); then
        compopt -o filenames 2>/dev/null
        if ((${#candidates[@]} == 1)) && [[ -n ${candidates[0]} ]]; then
            mapfile -t COMPREPLY < <(cd -- "${candidates[0]%%$'\t'*}" 2>/dev/null && compgen -d -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return 0
    fi

    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 4 )) && compopt +o default 2>/dev/null
    (( directive & 32 )) && compopt -o nosort 2>/dev/null

    # The program answers for the value alone after "--flag="; bash replaces only
    # the part of the word after the last "=" or ":".
    match=$cur
    [[ $cur == -*=* ]] && match=${cur#*=}
    local prefix=""
    [[ $COMP_WORDBREAKS == *:* && $match == *:* ]] && prefix=${match%"${match##*:}"}

    local candidate value width=0
    local -a values=() descriptions=()
    for candidate in "${candidates[@]}"; do
        value=${candidate%%$'\t'*}
        [[ -n $value && $value == "$match"* ]] || continue
        values+=("${value#"$prefix"}")
        if [[ $candidate == *$'\t'* ]]; then descriptions+=("${candidate#*$'\t'}"); else descriptions+=(""); fi
        ((${#value} > width)) && width=${#value}
    done

    # Descriptions only when bash lists the alternatives; never in the inserted text.
    if ((${#values[@]} > 1)) && [[ ${COMP_TYPE:-9} != 9 && ${COMP_TYPE:-9} != 37 ]]; then
        local i entry columns=${COLUMNS:-80}
        for i in "${!values[@]}"; do
            entry=${values[i]}
            if [[ -n ${descriptions[i]} ]]; then
                printf -v entry '%-*s  (%s)' "$width" "${values[i]}" "${descriptions[i]}"
                ((${#entry} >= columns)) && entry="${entry:0:columns-5}...)"
            fi
            COMPREPLY+=("$entry")
        done
    else
        COMPREPLY=("${values[@]}")
    fi
    return 0
}

complete -o default -F __@ID@_complete @PROGRAM@
)BASH";

// The function carries the raw program name, since zsh autoloads it from a file called "_" plus
// that name; the funcstack test at the end runs it on that first autoload but not when sourced.
// Colons in values are escaped because _describe splits value from description at the first plain
// colon. For "--output=js" the program answers with values alone, so -P puts "--output=" back in
// front. File names are the last resort, unless bit 4 forbids them.
constexpr std::string_view kZsh = R"ZSH(#compdef @PROGRAM@
compdef _@PROGRAM@ @PROGRAM@

# zsh completion for @PROGRAM@
# Load it with:  source <(@PROGRAM@ completion zsh)

_@PROGRAM@() {
    local program=${words[1]} cur=${words[CURRENT]} out last directive line value description
    local -a lines candidates describeOptions addOptions
    out=$("${program/#\~/$HOME}" @REQUEST@ "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    last=${lines[-1]}
    [[ $last == :<-> ]] || return 1
    directive=${last#:}
    lines=("${(@)lines[1,-2]}")
    (( directive & 1 )) && return 1

    if (( directive & 8 )); then
        local extensions=${(j:|:)${(@)lines%%$'\t'*}}
        _files -g "*.(${extensions})"
        return
    fi
    if (( directive & 16 )); then
        if (( ${#lines} == 1 )) && [[ -n ${lines[1]} ]]; then
            _files -W "${lines[1]%%$'\t'*}" -/
        else
            _files -/
        fi
        return
    fi

    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        description=""
        [[ $line == *$'\t'* ]] && description=${line#*$'\t'}
        value=${value//:/\\:}
        candidates+=("${value}${description:+:${description}}")
    done
    # After "--flag=" the program answers for the value alone.
    [[ $cur == -*=* ]] && addOptions+=(-P "${cur%%=*}=")
    (( directive & 2 )) && addOptions+=(-S '')
    (( directive & 32 )) && describeOptions+=(-V)

    if (( ${#candidates} )) && _describe "${describeOptions[@]}" completions candidates "${addOptions[@]}"; then
        return 0
    fi
    (( directive & 4 )) && return 1
    _files
}

# Run at once when autoloaded from $fpath, not when sourced.
if [[ $funcstack[1] == _@PROGRAM@ ]]; then
    _@PROGRAM@ "$@"
fi
)ZSH";

// The -n condition does the work: it fills a global list that -a then reads, so the list cannot be
// local to the function. When the condition fails, the rule with -f does not apply and fish offers
// file names. Bits are tested by division: for directive 6, floor(6 / 4) % 2 is 1, so bit 4 is
// set, while floor(6 / 1) % 2 is 0. With no results, the test of bit 4 becomes the return status.
// To avoid a space after a lone "foo", a second candidate "foo." is added.
constexpr std::string_view kFish = R"FISH(# fish completion for @PROGRAM@
# Load it with:  @PROGRAM@ completion fish | source

function __@ID@_has_bit --argument-names value bit
    test (math "floor($value / $bit) % 2") -eq 1
end

# Fills $__@ID@_results; fails when fish should complete file names instead.
function __@ID@_prepare
    set -g __@ID@_results
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l out ($words[1] @REQUEST@ $words[2..-1] "$cur" 2>/dev/null)
    or return 1
    test (count $out) -gt 0; or return 1
    string match -qr '^:[0-9]+$' -- $out[-1]; or return 1
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]
    # Errors and file filters: fish completes file names itself.
    if __@ID@_has_bit $directive 1; or __@ID@_has_bit $directive 8; or __@ID@_has_bit $directive 16
        return 1
    end

    # After "--flag=" the program answers for the value alone; fish wants the whole word.
    set -l prefix (string match -r -- '^-.*?=' "$cur")
    for line in $out
        test -n "$line"; and set -a __@ID@_results "$prefix$line"
    end

    if __@ID@_has_bit $directive 2; and test (count $__@ID@_results) -eq 1
        set -l value (string split -m 1 \t -- $__@ID@_results[1])[1]
        # fish adds no space after these characters; otherwise a second, longer
        # candidate keeps it from adding one.
        if not string match -qr '[@=/:.,]$' -- "$value"
            set -a __@ID@_results "$value."
        end
    end

    if test (count $__@ID@_results) -eq 0
        __@ID@_has_bit $directive 4
        return
    end
    return 0
end

complete -c @PROGRAM@ -e
complete -c @PROGRAM@ -n '__@ID@_prepare' -f -a '$__@ID@_results'
)FISH";

}  // namespace

// The name lands unquoted in the script's "complete" line, so it has to be a single plain shell
// word; the same holds for the zsh and fish scripts.
std::string bashCompletionScript(std::string_view program, Descriptions descriptions) {
  return fill(kBash, program, descriptions);
}

std::string zshCompletionScript(std::string_view program, Descriptions descriptions) {
  return fill(kZsh, program, descriptions);
}

std::string fishCompletionScript(std::string_view program, Descriptions descriptions) {
  return fill(kFish, program, descriptions);
}

}  // namespace orvane::cli
