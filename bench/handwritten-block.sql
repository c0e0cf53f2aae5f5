-- The merge as a DBA would write it by hand where every supplier column has an index: one PSQL
-- block walks the records that go and repoints each table by index, record by record, then the
-- stock group by group in the record-by-record order, then deletes. One transaction.
-- Without indexes each of those statements reads a whole table: run it on indexed databases only.
-- Run as: isql-fb -q -bail DATABASE -i handwritten-block.sql

set transaction read write isolation level snapshot no wait;
set term ^;
execute block as
  declare c type of column FORNECEDOR.CODIGO;
  declare s type of column FORNECEDOR.CODIGO;
  declare nm type of column FORNECEDOR.NOME;
  declare sn type of column FORNECEDOR.NOME;
begin
  for select f.CODIGO, f.NOME, g.S from FORNECEDOR f
      join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
            group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
        on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
       and f.IE_RG is not distinct from g.IE_RG
      where f.CODIGO <> g.S
      into :c, :nm, :s do
  begin
    update COMPRAS set FORNECEDOR = :s where FORNECEDOR = :c;
    update ITECOMPRAS set FORNECEDOR = :s where FORNECEDOR = :c;
    update PEDCOMPRA set FORNECEDOR = :s where FORNECEDOR = :c;
    update ITEPEDCOMPRA set FORNECEDOR = :s where FORNECEDOR = :c;
    update FORCOTCOMPRA set FORNECEDOR = :s where FORNECEDOR = :c;
    update ITECOTCOMPRA set FORNECEDOR = :s where FORNECEDOR = :c;
    update PAGAR set COD_FORNECEDOR = :s, NOM_FORNECEDOR = :nm where COD_FORNECEDOR = :c;
  end
  for select g.NOME, f.NOME from (select NOME, count(*) as N, min(CODIGO) as S from FORNECEDOR
                                  group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
      join FORNECEDOR f on f.CODIGO = g.S
      where g.NOME is not null
      order by g.N desc, g.S
      into :nm, :sn do
    update ESTOQUE set FORNECEDOR = :sn where FORNECEDOR = :nm;
  for select f.CODIGO from FORNECEDOR f
      join (select CNPJ_CNPF, NOME, IE_RG, min(CODIGO) as S from FORNECEDOR
            group by CNPJ_CNPF, NOME, IE_RG having count(*) > 1) g
        on f.CNPJ_CNPF is not distinct from g.CNPJ_CNPF and f.NOME is not distinct from g.NOME
       and f.IE_RG is not distinct from g.IE_RG
      where f.CODIGO <> g.S
      into :c do
    delete from FORNECEDOR where CODIGO = :c;
end^
set term ;^
commit;
