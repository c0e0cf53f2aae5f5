"""'Iniciar' on a small database, then 'Desfazer...' of that run: its simulation changes nothing,
the undo asks first, reports, and gives back the database as it was, byte for byte."""

import os
import re

import desktop

UNDO_TITLE = "Desfazer execução"


# The cells of the list of journals, one row after another.
def listed_cells(program, window):
    tree = program.find("Diários", "tree", window)
    return desktop.rows(tree)


def main():
    with desktop.Session("desfazer") as s:
        base = os.path.join(s.folder, "base")
        db = desktop.create_database(base)
        before = desktop.dump(db)

        program = s.install(database_folder=base, journal_folder=os.path.join(s.folder, "diarios")).start()
        program.window()
        program.click("Iniciar")
        program.answer("Procedimento Concluído", "OK", timeout=120)

        program.click("Desfazer...")
        window = program.window(UNDO_TITLE)
        cells = desktop.wait_for(lambda: listed_cells(program, window), what="the journal in the list")
        assert "gravado" in cells, cells

        program.click("Simular", within=window)
        report = program.find("Resultado", "text", window)
        simulated = desktop.wait_for(lambda: (lambda t: "Simulação concluída" in t and t)(desktop.text_of(report)),
                                     timeout=120, what="the simulation's report")
        restored = re.search(r"Fornecedores que seriam restaurados: (\d+)", simulated)
        assert restored and int(restored.group(1)) > 0, simulated

        program.click("Desfazer", within=window)
        program.answer("Continuar?", "Sim")
        said = program.answer("Execução desfeita.", "OK", timeout=120)
        assert f"Fornecedores restaurados: {restored.group(1)}" in said, said
        assert "desfeito" in desktop.wait_for(lambda: "desfeito" in listed_cells(program, window) and
                                              listed_cells(program, window), what="the journal shown undone")

        program.click("Fechar", within=window)
        # A close of the main window while the undo's, which is modal, is still open is refused.
        desktop.wait_for(lambda: not program.find_all(UNDO_TITLE, None), what="the undo window to close")
        assert program.quit() == 0, program.output()
        assert desktop.dump(db) == before, "the undo did not give the database back as it was"


if __name__ == "__main__":
    main()
