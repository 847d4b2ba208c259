#!/usr/bin/python
# -*- coding: utf-8 -*-
"""Tells which container runtimes the host has, for the role variable zorvo_helper_runtimes: [auto]."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: zorvo_helper_runtimes_info
short_description: Find the container runtimes of a host
description:
  - C(docker) when a C(dockerd) runs; C(containerd) when a C(containerd) runs on a node that
    is no k3s or RKE2 node; C(k3s) when a unit of k3s or RKE2 is active or their program runs;
    C(podman) when Podman or Buildah is installed or CRI-O runs (Podman has no daemon).
  - Reads only; never changed. Supports check mode.
options: {}
attributes:
  check_mode:
    support: full
    description: Reads only.
  diff_mode:
    support: none
    description: Changes no file, so shows no diff.
  platform:
    support: full
    platforms: linux
    description: Linux hosts, which it reads through /proc and systemd.
"""

EXAMPLES = r"""
- name: Find the runtimes that run on the host
  zorvo_helper_runtimes_info:
  register: found

- name: Show them
  ansible.builtin.debug:
    var: found.runtimes
"""

RETURN = r"""
runtimes:
  description: The runtimes found, in the order docker, containerd, k3s, podman.
  returned: always
  type: list
  elements: str
  sample: [containerd, podman]
"""

from ansible.module_utils.basic import AnsibleModule
from ansible.module_utils.zorvo_helper_processes import Runner
from ansible.module_utils.zorvo_helper_runtime_facts import find_runtimes


def main():
    module = AnsibleModule(argument_spec={}, supports_check_mode=True)
    module.exit_json(changed=False, runtimes=find_runtimes(Runner()))


if __name__ == "__main__":
    main()
