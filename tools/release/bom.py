"""The bill of materials of a release, as a CycloneDX 1.6 document."""

import datetime
import json
import uuid


def purl_version(version):
    """A Debian version as a purl's version writes it: what a purl gives a
    meaning to escaped."""
    return version.replace("%", "%25").replace(":", "%3A").replace("+", "%2B")


def bill_of_materials(inventory):
    """The CycloneDX 1.6 document that INVENTORY describes:

    {"version", "commit", "epoch", "distro", "description",
     "packages": [{"name", "sha256", "components": [
         {"name", "package", "architecture", "version", "license"}...]}...]}


    Its serial number is the name-based UUID (version 5: SHA-1, in the URL
    namespace) of the packages' digests, and its time the epoch, so that a
    rebuild gives the same bytes.
    """
    components = []
    for package in inventory["packages"]:
        component = {
            "type": "file",
            "bom-ref": package["name"],
            "name": package["name"],
            "version": inventory["version"],
            "hashes": [{"alg": "SHA-256", "content": package["sha256"]}],
        }
        parts = []
        for part in package.get("components", []):
            purl = f"pkg:deb/debian/{part['package']}@{purl_version(part['version'])}?arch={part['architecture']}"
            if inventory.get("distro"):
                purl += f"&distro={inventory['distro']}"
            parts.append(
                {
                    "type": "library",
                    "bom-ref": f"{package['name']}/{part['name']}",
                    "name": part["name"],
                    "version": part["version"],
                    "description": f"linked into bitdemo from Debian's {part['package']} {part['version']}",
                    "scope": "required",
                    "licenses": [{"expression": part["license"]}],
                    "purl": purl,
                }
            )
        if parts:
            component["components"] = parts
        components.append(component)
    serial = uuid.uuid5(uuid.NAMESPACE_URL, " ".join(p["sha256"] for p in inventory["packages"]))
    when = datetime.datetime.fromtimestamp(int(inventory["epoch"]), datetime.timezone.utc)
    document = {
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "component": {
                "type": "application",
                "bom-ref": "bitdemo",
                "name": "bitdemo",
                "version": inventory["version"],
                "description": inventory["description"],
                "licenses": [{"license": {"id": "MIT"}}],
                "purl": f"pkg:generic/bitdemo@{inventory['version']}",
                "properties": [{"name": "git:commit", "value": inventory["commit"]}],
            },
        },
        "components": components,
        "dependencies": [{"ref": "bitdemo", "dependsOn": [c["bom-ref"] for c in components]}],
    }
    return json.dumps(document, indent=2, ensure_ascii=False) + "\n"
