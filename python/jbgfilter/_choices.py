"""The encoder's coding choices by name, checked as jbig encode checks its options and turned
into the fields of the module's settings record."""

import numbers

import numpy as np

#: The choices encode and Pillow's save take by name, beside layers and size.
NAMES = ("template", "stripe_lines", "at_max", "typical_prediction", "deterministic_prediction", "order",
         "height_at_end", "profile", "best")

PROFILE_FAX = 1
_UNKNOWN_HEIGHT = 0xFFFFFFFF
_ORDER_NAMES = {"hitolo": 0x08, "seq": 0x04, "ileave": 0x02, "smid": 0x01, "none": 0}


def _integer(name, value, low, high):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (numbers.Integral, np.integer)):
        raise TypeError("%s takes an integer, not %s" % (name, type(value).__name__))
    value = int(value)
    if not low <= value <= high:
        raise ValueError("%s takes %d to %d, not %d" % (name, low, high, value))
    return value


def _switch(name, value):
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError("%s takes True or False, not %s" % (name, type(value).__name__))
    return 1 if value else 0


def _word(name, value, words):
    if not isinstance(value, str):
        raise TypeError("%s takes %s (a string), not %s"
                        % (name, " or ".join(repr(word) for word in words), type(value).__name__))
    if value not in words:
        raise ValueError("%s takes %s, not %r" % (name, " or ".join(repr(word) for word in words), value))
    return value


def _order_bits(value):
    """A list like jbig encode's --order ("ileave,smid", "none") or the order bits themselves."""
    if isinstance(value, str):
        bits = 0
        for name in value.split(","):
            if name not in _ORDER_NAMES:
                raise ValueError("order takes ileave, smid, seq, hitolo or none, comma-separated: not %r" % name)
            bits |= _ORDER_NAMES[name]
    elif isinstance(value, (numbers.Integral, np.integer)) and not isinstance(value, (bool, np.bool_)):
        bits = int(value)
        if not 0 <= bits <= 0x0F:
            raise ValueError("order takes the bits 0x08 HITOLO, 0x04 SEQ, 0x02 ILEAVE and 0x01 SMID, not %#x" % bits)
    else:
        raise TypeError("order takes a string like 'ileave,smid' or the order bits, not %s" % type(value).__name__)
    if bits & 7 == 1:
        raise ValueError("order: smid needs ileave (smid alone is no stripe order)")
    if bits & 7 == 7:
        raise ValueError("order: seq, ileave and smid together are no stripe order")
    return bits


def settings(choices, layers):
    """The settings record's fields for `choices` (a dict of NAMES, None meaning the module's
    default), or None when they ask for nothing, so that the module writes its own shape.
    Raises TypeError for a name encode does not take or a value of the wrong type, ValueError
    for a value out of range or a combination the format does not allow, naming the rule."""
    unknown = sorted(set(choices) - set(NAMES))
    if unknown:
        raise TypeError("encode() got unexpected settings %s; it takes layers, size, %s"
                        % (", ".join(unknown), ", ".join(NAMES)))
    given = {name: value for name, value in choices.items() if value is not None}
    fields = {}
    if "template" in given:
        fields["templateLines"] = 2 if _word("template", given["template"], ("two", "three")) == "two" else 3
    if "stripe_lines" in given:
        fields["stripeLines"] = _integer("stripe_lines", given["stripe_lines"], 1, 65535)
    if "at_max" in given:
        fields["atMax"] = _integer("at_max", given["at_max"], 0, 127)
    if "typical_prediction" in given:
        fields["typicalPrediction"] = _switch("typical_prediction", given["typical_prediction"])
    if "deterministic_prediction" in given:
        fields["deterministicPrediction"] = _switch("deterministic_prediction", given["deterministic_prediction"])
    if "order" in given:
        fields["order"] = _order_bits(given["order"])
    height_at_end = "height_at_end" in given and _switch("height_at_end", given["height_at_end"]) == 1
    if height_at_end:
        fields["heightAtEnd"] = 1
        fields["headerHeight"] = _UNKNOWN_HEIGHT   # as a scanner writes a page: no bound at all
    fax = "profile" in given and _word("profile", given["profile"], ("fax",)) == "fax"
    if fax:
        fields["profile"] = PROFILE_FAX
    best = "best" in given and _switch("best", given["best"]) == 1
    if best:
        fields["best"] = 1

    layered = layers > 1
    if fax:
        if layered:
            raise ValueError("profile='fax' is single-layer sequential coding: no layers above 1")
        if "order" in fields:
            raise ValueError("profile='fax' has stripe order 0: no order")
        if "deterministicPrediction" in fields:
            raise ValueError("profile='fax' has no deterministic prediction: no deterministic_prediction")
        if fields.get("stripeLines", 128) != 128:
            raise ValueError("profile='fax' has stripes of 128 lines: no other stripe_lines")
    if "deterministicPrediction" in fields and not layered:
        raise ValueError("deterministic_prediction applies to layers: give layers=2 or more")
    if height_at_end and layered:
        raise ValueError("height_at_end writes one layer: no layers above 1")
    if best and height_at_end:
        raise ValueError("best reads the picture once a trial: not with height_at_end")
    return fields or None
