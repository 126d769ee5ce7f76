"""The frame both listener kinds' administration-command scenarios share: a
table of rows (command, fields, wanted answer, effect on the next request,
read-back across a kill -9 restart, saved-settings check) run against one
bench, and the settings files a refused command must leave as they were."""
import os

from kyharness import check, comma_text, read_ini, wait_for


def admin_ports(data):
    section = read_ini(os.path.join(data, "Ky.ini"))["AdminServer"]
    return int(section["Port"]), int(section["SecurePort"])


def all_of(*effects):
    def effect(b):
        for one in effects:
            held, message = one(b)
            if not held:
                return held, message
        return True, ""
    return effect


def stats_only_new(word):
    """The effect of a statistics read (`word`): a read from the stamp of
    the one before gets only the samples added since (one of them may have
    come in while it read)."""
    def effect(b):
        # The listener takes a sample a second from its start, later on a
        # loaded machine: wait for the first.
        first = {}

        def sampled():
            nonlocal first
            _, first = b.ask(word, [("lastReadTime", "0")])
            return len(comma_text(first.get("httpStats", ""))) >= 1

        wait_for(sampled)
        _, again = b.ask(word, [("lastReadTime", first.get("lastReadTime", ""))])
        _, third = b.ask(word, [("lastReadTime", "0")])
        counts = [len(comma_text(answer.get("httpStats", ""))) for answer in (first, again, third)]
        return counts[0] >= 1 and counts[1] <= counts[2] - counts[0] + 1, f"stats {first} then {again}, {third}"
    return effect


def run_rows(b, rows, ask):
    """ask(b, word, fields) sends one row's command and gives (kind, answer);
    a row whose wanted answer is None expects an empty answer."""
    for word, fields, wanted, effect, read_back, ini_test in rows:
        kind, answer = ask(b, word, fields)
        label = f"{b.scheme} {word} {fields[:2]}"
        if wanted is None:  # the word has no answer type
            check(kind == "" and answer == {}, f"{label}: {kind} {answer}")
        else:
            check(kind == word and all(answer.get(k) == v for k, v in wanted.items()), f"{label}: {kind} {answer}")
        if effect:
            held, message = effect(b)
            check(held, f"{label}: {message}")
        if ini_test:
            check(ini_test(), f"{label}: settings file {b.ini()}")
        if read_back:
            _, before = b.ask(*read_back)
            b.restart()
            _, after = b.ask(*read_back)
            check(before == after, f"{label}: {read_back[0]} before the restart {before}, after {after}")


def settings_files(data):
    return {name: open(os.path.join(data, name), "rb").read() for name in os.listdir(data) if name.endswith(".ini")}
