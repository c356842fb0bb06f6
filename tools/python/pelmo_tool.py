"""What pelmo's Python tools share: their command-line parser."""

import argparse
import sys


class GnuArgumentParser(argparse.ArgumentParser):
    """argparse answering as pelmo's other programs do: the same --help
    layout, and errors as "NAME: message" with the --help hint, status 2."""

    def format_help(self):
        lines = [f"Usage: {self.prog} [OPTION]...", self.description, ""]
        for action in self._actions:
            left = "  " + ", ".join(action.option_strings)
            if action.metavar:
                left += " " + action.metavar
            lines.append(left.ljust(28) + action.help if len(left) < 28
                         else left + "\n" + " " * 28 + action.help)
        return "\n".join(lines) + "\n"

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message}\nTry '{self.prog} --help' for more information.\n")
        sys.exit(2)
