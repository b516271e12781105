#pragma once

// Stores value and tells whether it differed: the one step of every observed
// field's setter, which signals only on a change.
template <typename T>
bool assignChanged(T& field, const T& value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
