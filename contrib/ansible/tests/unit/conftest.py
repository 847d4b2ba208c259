"""The role's module_utils imported as Ansible's modules import them, from the checkout, with
no host and no Ansible run: the role's pure logic, tested on the controller's Python."""

from __future__ import annotations

from pathlib import Path

import ansible.module_utils as utils

MODULE_UTILS = Path(__file__).resolve().parents[2] / "roles" / "zorvo_helper" / "module_utils"
if str(MODULE_UTILS) not in utils.__path__:
    utils.__path__.append(str(MODULE_UTILS))
