#!/usr/bin/env python3
"""Fails when product code makes a std::filesystem::path from narrow text.

Under MinGW a path made from a std::string or a char literal reads the bytes
in the ANSI code page, so a UTF-8 name such as "Zoë" becomes "ZoÃ«"; the
reverse, .string() of a path, writes the ANSI code page back. Paths cross
into std::filesystem through platform::path_from_text and out through
platform::path_to_text, which convert UTF-8 on every platform.

Looked at: src/ and tools/, except code that only ever runs on Linux, where
narrow text is the system's own form (src/platform/posix/, src/shell/, the
build-time programs). A line may carry "// narrow-path-ok: <why>" where the
text is known to be ASCII. Files in PENDING hold known cases that are being
mended elsewhere: their count is checked exactly, so a fix (or a new case)
there shows up too.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCANNED = ["src", "tools"]
SKIPPED = ["src/platform/posix/", "src/shell/", "tools/embed_assets/", "tools/unicode_tables/"]
MARKER = "narrow-path-ok:"

# file -> number of flagged lines it is known to hold until it is mended.
PENDING = {}

PATH_TYPE = r"(?:std::filesystem::|std::experimental::filesystem::|fs::)path"
# A wide or UTF-8 source, or nothing at all, is fine.
WIDE = r"(?:\s*[)}]|\s*L\"|\s*u8?\"|\s*U\"|\s*std::wstring|\s*std::u8string|[^)]*to_wide\()"
CONSTRUCTED = re.compile(PATH_TYPE + r"\s*[({](?!" + WIDE + r")")
DECLARED = re.compile(PATH_TYPE + r"\s+(\w+)\s*(?:[({]([^)}]*)[)}]|=\s*(?!" + WIDE + r")[^;]*)")
NARROWED = re.compile(
    r"(?:\b(?:current_path|temp_directory_path|absolute|canonical|weakly_canonical|relative|proximate)\([^;]*?\)"
    r"|\.(?:path|parent_path|filename|stem|extension|root_name|root_path|root_directory|relative_path"
    r"|lexically_normal|lexically_relative|lexically_proximate)\(\))\s*\.(?:string|generic_string)\(\)"
)


def flagged(line: str) -> bool:
    if MARKER in line:
        return False
    code = line.split("//", 1)[0]
    if CONSTRUCTED.search(code) or NARROWED.search(code):
        return True
    for match in DECLARED.finditer(code):
        arguments = match.group(2)
        if arguments is None:
            return True  # "path p = text"
        # "path name(type argument)" declares a function, "path name(text)" makes a path.
        if arguments.strip() and not re.search(r"\w[\w:<>&*]*\s+[&*]?\w+\s*(?:,|$)", arguments):
            if not re.match(WIDE, arguments):
                return True
    return False


# Lines the check must flag, and lines it must let pass.
SELF_TEST = [
    (True, "const std::filesystem::path final_fs_path(final_path);"),
    (True, "std::filesystem::path target = folder + name;"),
    (True, "auto p = std::filesystem::path(text);"),
    (True, "fs::path p{name};"),
    (True, 'std::filesystem::create_directories(std::filesystem::path("C:/Zo\u00eb"));'),
    (True, "return std::filesystem::current_path(error).string();"),
    (True, "const std::string parent = final.parent_path().string();"),
    (True, "names.push_back(entry.path().filename().string());"),
    (False, "std::filesystem::path path_from_text(std::string_view text);"),
    (False, "std::string path_to_text(const std::filesystem::path& path);"),
    (False, "return std::filesystem::path(win32::to_wide(text));"),
    (False, 'const std::filesystem::path root(L"C:\\");'),
    (False, "std::filesystem::path empty;"),
    (False, "std::filesystem::path copy = std::wstring(name);"),
    (False, 'std::filesystem::path p("profiles");  // narrow-path-ok: ASCII literal'),
    (False, "// std::filesystem::path(text) would read the ANSI code page"),
    (False, "std::string s = builder.string();"),
]


def self_test() -> int:
    wrong = [line for expected, line in SELF_TEST if flagged(line) != expected]
    for line in wrong:
        print(f"self-test: wrong verdict for: {line}")
    print(f"narrow-path check self-test: {len(SELF_TEST) - len(wrong)} passed, {len(wrong)} failed")
    return 1 if wrong else 0


def main() -> int:
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    found = {}
    for folder in SCANNED:
        for file in sorted((ROOT / folder).rglob("*")):
            if file.suffix not in (".cpp", ".h", ".hpp", ".inc"):
                continue
            relative = file.relative_to(ROOT).as_posix()
            if any(relative.startswith(skipped) for skipped in SKIPPED):
                continue
            for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
                if flagged(line):
                    found.setdefault(relative, []).append((number, line.strip()))

    status = 0
    for relative, lines in found.items():
        if PENDING.get(relative) == len(lines):
            continue
        status = 1
        for number, line in lines:
            print(f"{relative}:{number}: std::filesystem::path and narrow text: {line}")
        if relative in PENDING:
            print(f"{relative}: {len(lines)} such lines where {PENDING[relative]} are known; update PENDING")
    for relative, count in PENDING.items():
        if relative not in found:
            status = 1
            print(f"{relative}: no such line left (PENDING says {count}); remove it from PENDING")
    if status == 0:
        pending = sum(PENDING.values())
        print(f"narrow-path check: clean ({pending} known lines pending in {len(PENDING)} file(s))")
    return status


if __name__ == "__main__":
    sys.exit(main())
