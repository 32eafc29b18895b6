// Host only: the registry values that ReadOptionFromRegistry finds.
#pragma once

// Sets the default value of the option key `number` ("0001", "0002");
// a null value removes the key.
void HostSetRegistryOption(const char* number, const char* value);
