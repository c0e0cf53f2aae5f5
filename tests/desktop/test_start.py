"""'Iniciar' in the real window merges what the command line merges: the database after the
window's run equals, byte for byte, a copy of it after the command line's run."""

import os
import shutil

import desktop


def main():
    with desktop.Session("iniciar") as s:
        base = os.path.join(s.folder, "base")
        db = desktop.create_database(base)
        before = desktop.dump(db)

        alike = os.path.join(s.folder, "linha-de-comando")
        os.makedirs(alike)
        shutil.copy2(db, os.path.join(alike, "KELMORA.FDB"))
        cli = s.install(os.environ["RFD_CLI_PROGRAM"], alike, os.path.join(alike, "diarios"))
        done = cli.run()
        assert done.returncode == 0, done.stderr.decode(errors="replace")

        journals = os.path.join(s.folder, "diarios")
        program = s.install(database_folder=base, journal_folder=journals).start()
        program.window()
        program.click("Iniciar")
        said = program.answer("Procedimento Concluído", "OK", timeout=120)
        written = os.listdir(journals)
        assert len(written) == 1 and written[0] in said, (written, said)
        assert desktop.rows(program.find(None, "list")), "the list of duplicates is empty"
        program.find("Exportar Lista", "push button")
        assert program.quit() == 0, program.output()

        after = desktop.dump(db)
        assert after != before, "the window's run changed nothing"
        assert after == desktop.dump(os.path.join(alike, "KELMORA.FDB")), \
            "the window's run differs from the command line's"


if __name__ == "__main__":
    main()
