"""Not a test: the README's picture of the review window, taken from the real program under Xvfb
on the demo database (scripts/demo makes it). A group opened, one left out, the simulation shown.

    RFD_WINDOW_PROGRAM=build/app/RemoverFornecedores /usr/bin/python3 tests/desktop/screenshot_review.py \\
        build/demo docs/revisar.png
"""

import os
import shutil
import sys

import desktop


def main(demo, picture):
    with desktop.Session("foto-revisar", size="1000x640") as s:
        base = os.path.join(s.folder, "base")
        os.makedirs(base)
        os.chmod(base, 0o777)
        shutil.copy2(os.path.join(demo, "KELMORA.FDB"), os.path.join(base, "KELMORA.FDB"))
        program = s.install(database_folder=base, journal_folder=os.path.join(s.folder, "diarios")).start()
        program.window()
        program.click("Revisar...")
        review = program.window("Revisar")
        first = program.find("Grupo 1", "table cell", review, timeout=120)
        s.click_at(first)
        s.key("Down", "space", "Up", "Right")
        program.click("Simular", within=review)
        desktop.wait_for(lambda: "Simulação concluída" in desktop.text_of(program.find("Simulação", "text", review)),
                         timeout=120, what="the simulation")
        s.screenshot(picture, program.window_id("Revisar"))
        program.close("Revisar")
        program.end()


if __name__ == "__main__":
    main(sys.argv[1], os.path.abspath(sys.argv[2]))
