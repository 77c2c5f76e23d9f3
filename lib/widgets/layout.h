#pragma once
// Grid and text view elements (placeholder until the grid lands).
