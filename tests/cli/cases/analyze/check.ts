import { z } from "zod";
export const Order = z.object({ id: z.string() });
// z.object( in a comment is passed over
export function check(total: number) {
  if (total < 0) throw new ValidationError("total | `amount` must not be negative");
}
