"""Interactive shells on a pseudo-terminal inside a throwaway host, typed at as a person does.

The program's directory comes first on PATH, so the shells find it by its name. What a
completion did to the line is read back by moving to the start of the line, putting `show`
in front and pressing Enter: `show` prints its words between markers that never appear in
what was typed.
"""

from __future__ import annotations

import re

from throwaway_host import SYSTEM_PATH, ZORVO

PROMPT = "PROMPT> "
# Colours, cursor movements, titles and character-set switches of the terminal.
ESCAPES = re.compile(r"\x1b(\[[0-9;?]*[ -/]*[@-~]|\][^\x07]*\x07|[()][A-Z0-9])")
SHOWN = re.compile(rb"LINE\[([^\]%]*)\]")
DONE = "MARK-2"

# Per shell: the command line that starts it, its terminal type and the set-up typed first:
# a fixed prompt, no bracketed paste or autosuggestions, and the `show` function.
_SHELLS = {
    "bash": (
        ["bash", "--norc", "--noprofile", "-i"],
        "dumb",
        "PS1='PROMPT> '; bind 'set enable-bracketed-paste off';"
        " show() { printf 'LINE[%s]\\n' \"$*\"; }",
        "echo MARK-$((1+1))",
    ),
    "zsh": (
        ["zsh", "-f", "-i"],
        "dumb",
        "PROMPT='PROMPT> '; unset zle_bracketed_paste; bindkey -e;"
        " show() { printf 'LINE[%s]\\n' \"$*\"; }",
        "echo MARK-$((1+1))",
    ),
    # fish shows its list of candidates only on a terminal that can move the cursor.
    "fish": (
        ["fish", "-i"],
        "xterm",
        "function fish_prompt; printf 'PROMPT> '; end; set -g fish_autosuggestion_enabled 0;"
        " set -g fish_greeting; function show; printf 'LINE[%s]\\n' \"$argv\"; end",
        "echo MARK-(math 1+1)",
    ),
}


class Shell:
    def __init__(self, host, kind: str, *setup: str):
        argv, term, prepare, self._mark = _SHELLS[kind]
        env = host.env(PATH=f"{ZORVO.parent}:{SYSTEM_PATH}", TERM=term, COLUMNS="200", LINES="40")
        self.child = host.spawn(argv, env=env)
        self.run(prepare)
        for line in setup:
            self.run(line)

    def run(self, line: str) -> str:
        """Types a command line and Enter; returns what came before the next prompt."""
        self.child.sendline(line)
        self.child.expect_exact(self._mark_output())
        return self.child.before.decode(errors="replace")

    def _mark_output(self) -> str:
        # The marker command runs after the line, and its output differs from its echo.
        self.child.sendline(self._mark)
        return DONE

    def complete(self, text: str) -> str:
        """Types text and one Tab; returns the command line that the completion left."""
        self.child.send(text + "\t")
        self.child.send("\x01show \r")
        self.child.expect(SHOWN)
        line = self.child.match.group(1).decode()
        self.child.expect_exact(self._mark_output())
        return line

    def listing(self, text: str) -> str:
        """Types text and two Tabs, then clears the line; returns what the shell showed,
        without the terminal's escape sequences."""
        # Ctrl-U, not Ctrl-C: the terminal turns Ctrl-C into a signal at once, which could
        # overtake the Tabs still waiting to be read.
        self.child.send(text + "\t\t\x15")
        return ESCAPES.sub("", self.run(""))

    def close(self) -> None:
        self.child.sendeof()
        self.child.close(force=True)
