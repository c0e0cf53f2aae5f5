-- An index on the supplier column of each table that refers to FORNECEDOR, as a business
-- database usually has them. Used by generate.sh --indexes and run.sh.
create index IX_COMPRAS_FORNECEDOR on COMPRAS (FORNECEDOR);
create index IX_ITECOMPRAS_FORNECEDOR on ITECOMPRAS (FORNECEDOR);
create index IX_PEDCOMPRA_FORNECEDOR on PEDCOMPRA (FORNECEDOR);
create index IX_ITEPEDCOMPRA_FORNECEDOR on ITEPEDCOMPRA (FORNECEDOR);
create index IX_FORCOTCOMPRA_FORNECEDOR on FORCOTCOMPRA (FORNECEDOR);
create index IX_ITECOTCOMPRA_FORNECEDOR on ITECOTCOMPRA (FORNECEDOR);
create index IX_ESTOQUE_FORNECEDOR on ESTOQUE (FORNECEDOR);
create index IX_PAGAR_COD_FORNECEDOR on PAGAR (COD_FORNECEDOR);
commit;
