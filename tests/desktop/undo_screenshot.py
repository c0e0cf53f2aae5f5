"""Not a test: the screenshot of the undo window in README, from the real program on the demo
database (the one scripts/demo makes), after "Iniciar" and "Simular":

    undo_screenshot.py FOLDER OUT.png

FOLDER holds KELMORA.FDB, which the merge changes. Run with the environment of the desktop tests
(RFD_WINDOW_PROGRAM, PYTHONPATH=tests/desktop)."""

import os
import shutil
import sys

import desktop


def main(folder, out):
    with desktop.Session("captura", size="800x600") as s:
        program = s.install(database_folder=folder, journal_folder=os.path.join(s.folder, "diarios")).start()
        program.window()
        program.click("Iniciar")
        program.answer("Procedimento Concluído", "OK", timeout=300)
        program.click("Desfazer...")
        window = program.window("Desfazer execução")
        program.click("Simular", within=window)
        report = program.find("Resultado", "text", window)
        desktop.wait_for(lambda: "Simulação concluída" in desktop.text_of(report), timeout=300,
                         what="the simulation's report")
        shot = s.screenshot(os.path.join(s.folder, "desfazer.png"), program.window_id("Desfazer execução"))
        shutil.copy(shot, out)
        program.click("Fechar", within=window)
        program.quit()


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
