"""'Revisar...' in the real window: one group left out, another kept in the record the user
chooses, all by keyboard on the tree; 'Fundir selecionados' merges exactly that."""

import csv
import io
import os

import desktop

REVIEW_TITLE = "Revisar"


def sheet_groups(program):
    """The review sheet's groups of two or more records, as the command line writes them:
    {grupo: [CODIGO, ...]} in the sheet's order, the kept record first."""
    path = os.path.join(program.folder, "grupos.csv")
    done = program.run("--write-groups", path)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.DictReader(io.StringIO(f.read()), delimiter=";"))
    groups = {}
    for row in rows:
        groups.setdefault(row["grupo"], []).append(row["CODIGO"])
    return {g: codes for g, codes in groups.items() if len(codes) > 1}


def codes_in(db):
    return {row[0] for row in desktop.query(db, "select CODIGO from FORNECEDOR")}


def main():
    with desktop.Session("revisar") as s:
        base = os.path.join(s.folder, "base")
        db = desktop.create_database(base)
        cli = s.install(os.environ["RFD_CLI_PROGRAM"], base)
        groups = sheet_groups(cli)
        assert len(groups) >= 3, groups
        left_out, rekept = list(groups)[:2]
        before = codes_in(db)

        program = s.install(database_folder=base, journal_folder=os.path.join(s.folder, "diarios")).start()
        program.window()
        program.click("Revisar...")
        review = program.window(REVIEW_TITLE)
        # The tree is read off the window's thread; its rows come once it has been read.
        first = program.find(f"Grupo {left_out}", "table cell", review, timeout=60)
        assert desktop.is_checked(first), "a group of the sheet comes ticked"

        # A click on the first row's text; then the keyboard only: Space unticks it; the next row,
        # opened with Right, shows its records; Space on the second one keeps it.
        s.click_at(first)
        s.key("space")
        desktop.wait_for(lambda: not desktop.is_checked(first), what=f"Grupo {left_out} to be unticked")
        s.key("Down", "Right", "Down")
        kept = program.find("mantido", "table cell", review)
        was = kept.queryComponent().getExtents(0).y
        s.key("Down", "space")
        desktop.wait_for(lambda: program.find("mantido", "table cell", review).queryComponent().getExtents(0).y > was,
                         what="the second record to be the one kept")
        ticks = program.find(lambda name: name.startswith("Marcados:"), "label", review)
        assert ticks.name.startswith(f"Marcados: {len(groups) - 1} de "), ticks.name

        program.click("Fundir selecionados", within=review)
        question = program.answer("Continuar?", "Sim", timeout=60)
        removed = sum(len(codes) - 1 for g, codes in groups.items() if g != left_out)
        assert f"removidos {removed} fornecedores" in question, question
        program.answer("Procedimento Concluído", "OK", timeout=120)
        program.close(REVIEW_TITLE)
        desktop.wait_for(lambda: not program.find_all(REVIEW_TITLE, None), what="the review to close")
        assert program.quit() == 0, program.output()

        after = codes_in(db)
        gone = set()
        for g, codes in groups.items():
            if g == left_out:
                continue
            kept = codes[1] if g == rekept else codes[0]
            assert kept in after, (g, kept)
            gone |= set(codes) - {kept}
        assert set(groups[left_out]) <= after, "the group left out was merged"
        assert after == before - gone, (sorted(before - after), sorted(gone))


if __name__ == "__main__":
    main()
