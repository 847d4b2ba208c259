# -*- coding: utf-8 -*-
"""What the role finds of containerd, k3s/RKE2 and Podman on a host. This stands in until the
runtimes' own readers are here: it finds none of them."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


def find_runtimes(run=None):
    """Names of the runtimes on this host; none are looked for here yet."""
    return []


def runtime_facts(runtime, mirror_hosts, run=None):
    """What the runtime has of the service's mirrors; nothing is known here yet."""
    return None
